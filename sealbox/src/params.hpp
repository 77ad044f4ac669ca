// The option classes DecryptParams and EncryptParams.
#pragma once

#include <cstdint>

#include "binding/borrow.hpp"
#include "binding/error.hpp"
#include "binding/heap_class.hpp"

namespace sealbox {

// Flags are 1 or 0; enumeration fields hold their member's value.
struct DecryptValues {
    std::uint8_t decompress = 1;
    std::uint8_t decode = 1;
    std::uint8_t verify_header = 1;
    std::uint8_t verify_certs = 1;
    std::uint8_t verify_sign = 1;
};

struct EncryptValues {
    std::uint8_t crypt = 1;
    std::uint8_t compressor = 0;         // Compressors.PLAIN
    std::uint8_t encoder = 1;            // Encoders.UTF16BE
    std::uint8_t verify_certs = 1;
    std::uint8_t special_treatment = 0;  // SpecialTreatment.DEFAULT
};

template <class Values>
struct ParamsObject {
    PyObject ob_base;
    Values value;
    binding::BorrowFlag borrow;
};

using DecryptParamsObject = ParamsObject<DecryptValues>;
using EncryptParamsObject = ParamsObject<EncryptValues>;

// The classes, made on first request.
binding::HeapClass& decrypt_params_class();
binding::HeapClass& encrypt_params_class();

}  // namespace sealbox
