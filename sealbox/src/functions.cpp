#include "functions.hpp"

#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/guard.hpp"
#include "params.hpp"
#include "sealcore/actions.hpp"
#include "sealcore/codecs.hpp"
#include "sealcore/header.hpp"

namespace sealbox {

using binding::Error;
using binding::fail;
using binding::PyResult;
using binding::Ref;

namespace {

using View = std::span<const std::uint8_t>;

// The engine's treatment code for each SpecialTreatment value: DEFAULT asks
// the engine to derive C04 from the compressor, the others are one lower.
constexpr std::array<std::uint8_t, 9> special_treatment_codes{
    sealcore::TreatmentCode::kFromCompressor, 0, 1, 2, 3, 4, 5, 6, 7};

// The engine's value for each Compressors and Encoders value.
constexpr std::array<std::uint8_t, 2> compressor_values{sealcore::compressors::kPlain, sealcore::compressors::kGzip};
constexpr std::array<std::uint8_t, 2> encoder_values{sealcore::encoders::kPlain, sealcore::encoders::kUtf16Be};

PyResult<View> bytes_argument(PyObject* obj, std::string_view name) {
    PyResult<View> view = binding::bytes_view(obj);
    if (!view) return fail(binding::argument_error(name, std::move(view.error())));
    return view;
}

// params under a shared borrow held until the holder goes at the end of the
// call. The borrow may be held across argument_error's release of the
// interpreter lock: giving it back touches only the flag, an atomic in an
// object that the caller's arguments keep alive.
template <class Values>
PyResult<const Values*> borrow_params(PyObject* obj, PyTypeObject* cls, std::string_view target,
                                      std::optional<binding::Shared<ParamsObject<Values>>>& holder,
                                      std::string_view name) {
    auto shared = binding::borrow_instance<ParamsObject<Values>>(obj, cls, target);
    if (!shared) return fail(binding::argument_error(name, std::move(shared.error())));
    holder.emplace(std::move(*shared));
    return &(*holder)->value;
}

// The single copy of the file content.
sealcore::InputCursor make_cursor(View file) {
    sealcore::Bytes buffer;
    buffer.resize(file.size());
    if (!file.empty()) std::memcpy(buffer.data(), file.data(), file.size());
    return sealcore::InputCursor(std::move(buffer));
}

// The call's result: a new bytes object whose storage the engine writes the
// result into, so that no engine buffer is copied into it. The engine asks
// for it while it runs, with the interpreter lock held as for the whole call;
// an object made for a call that then fails goes with the sink.
class BytesObjectSink final : public sealcore::ResultSink {
public:
    // Room that the engine works in, inflating or decoding: memory running
    // out here is the engine's, and ends the call with MemoryError as it does
    // anywhere in the engine.
    std::span<std::uint8_t> reserve(std::size_t n) override {
        object_ = Ref();
        if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
        object_ = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)));
        if (!object_) out_of_memory_or_fault();
        return room();
    }

    // The allocator moves a large block's pages rather than copy them.
    std::span<std::uint8_t> resize(std::size_t n) override {
        if (!object_) return reserve(n);
        if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
        PyObject* obj = object_.release();
        if (_PyBytes_Resize(&obj, static_cast<Py_ssize_t>(n)) != 0) out_of_memory_or_fault();
        object_ = Ref::steal(obj);
        return room();
    }

    // A finished result: the bytes object made from it is the call's result.
    void take(sealcore::Bytes buffer, std::size_t offset) override {
        object_ = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buffer.data() + offset),
                                                       static_cast<Py_ssize_t>(buffer.size() - offset)));
        if (!object_) binding::api_call_failed();
    }

    // The bytes object, or ValueError with the engine's text.
    PyResult<PyObject*> bytes_or_value_error(sealcore::Status status) {
        if (!status) return fail(Error::lazy(PyExc_ValueError, std::move(status.error())));
        return object_.release();
    }

private:
    std::span<std::uint8_t> room() const {
        return {reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(object_.get())),
                static_cast<std::size_t>(PyBytes_GET_SIZE(object_.get()))};
    }

    [[noreturn]] static void out_of_memory_or_fault() {
        if (!PyErr_ExceptionMatches(PyExc_MemoryError)) binding::api_call_failed();
        PyErr_Clear();
        throw std::bad_alloc();
    }

    Ref object_;
};

// Runs an engine call on a cursor over the copy of file, with the result
// written into a new bytes object.
template <class Engine>
PyResult<PyObject*> run_engine(View file, Engine&& engine) {
    sealcore::InputCursor cursor = make_cursor(file);
    BytesObjectSink out;
    sealcore::Status status = engine(cursor, out);
    return out.bytes_or_value_error(std::move(status));
}

PyResult<PyObject*> call_decrypt(View src_cert, View dst_cert, View dst_key, const DecryptValues& options, View file) {
    const sealcore::DecryptParams record{
        options.decompress != 0, options.decode != 0, options.verify_header != 0,
        options.verify_certs != 0, options.verify_sign != 0,
    };
    return run_engine(file, [&](sealcore::InputCursor& cursor, sealcore::ResultSink& out) {
        return sealcore::decrypt(src_cert, dst_cert, dst_key, record, cursor, out);
    });
}

PyResult<PyObject*> call_encrypt(View src_cert, View src_key, View dst_cert, const EncryptValues& options, View file) {
    const sealcore::EncryptParams record{
        options.crypt != 0,
        compressor_values.at(options.compressor),
        encoder_values.at(options.encoder),
        options.verify_certs != 0,
        sealcore::TreatmentCode{special_treatment_codes.at(options.special_treatment), 0},
    };
    return run_engine(file, [&](sealcore::InputCursor& cursor, sealcore::ResultSink& out) {
        return sealcore::encrypt(src_cert, src_key, dst_cert, record, cursor, out);
    });
}

constexpr std::array<std::string_view, 5> kDecryptParameters{"src_cert", "dst_cert", "dst_key", "params", "file"};
constexpr std::array<std::string_view, 5> kEncryptParameters{"src_cert", "src_key", "dst_cert", "params", "file"};

// Both functions: match the five arguments, convert them in parameter order
// (three byte strings, params under a shared borrow, file), then call the engine.
template <class Values, binding::HeapClass& (*params_class)(),
          PyResult<PyObject*> (*call)(View, View, View, const Values&, View)>
PyObject* fastcall(const binding::FunctionDescription& desc, std::string_view params_target, PyObject* const* args,
                   Py_ssize_t nargs, PyObject* kwnames) {
    return binding::guard_object([&]() -> PyResult<PyObject*> {
        std::array<PyObject*, 5> arg{};
        if (auto matched = binding::match_fastcall(desc, args, nargs, kwnames, arg); !matched)
            return fail(std::move(matched.error()));

        std::array<View, 3> keys;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            auto view = bytes_argument(arg[i], desc.parameters[i]);
            if (!view) return fail(std::move(view.error()));
            keys[i] = *view;
        }
        PyResult<PyTypeObject*> cls = params_class().get_or_make();
        if (!cls) return fail(std::move(cls.error()));
        std::optional<binding::Shared<ParamsObject<Values>>> holder;
        auto params = borrow_params<Values>(arg[3], *cls, params_target, holder, "params");
        if (!params) return fail(std::move(params.error()));
        auto file = bytes_argument(arg[4], "file");
        if (!file) return fail(std::move(file.error()));

        return call(keys[0], keys[1], keys[2], **params, *file);
    });
}

PyObject* decrypt_fastcall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr binding::FunctionDescription desc{{}, "decrypt", kDecryptParameters};
    return fastcall<DecryptValues, decrypt_params_class, call_decrypt>(desc, "DecryptParams", args, nargs, kwnames);
}

PyObject* encrypt_fastcall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr binding::FunctionDescription desc{{}, "encrypt", kEncryptParameters};
    return fastcall<EncryptValues, encrypt_params_class, call_encrypt>(desc, "EncryptParams", args, nargs, kwnames);
}

}  // namespace

PyMethodDef kDecryptDef{"decrypt", binding::as_cfunction(&decrypt_fastcall), METH_FASTCALL | METH_KEYWORDS,
                        "decrypt(src_cert, dst_cert, dst_key, params, file)\n--\n\n"};
PyMethodDef kEncryptDef{"encrypt", binding::as_cfunction(&encrypt_fastcall), METH_FASTCALL | METH_KEYWORDS,
                        "encrypt(src_cert, src_key, dst_cert, params, file)\n--\n\n"};

}  // namespace sealbox
