// The module functions decrypt and encrypt.
#pragma once

#include "binding/python.hpp"

namespace sealbox {

extern PyMethodDef kDecryptDef;
extern PyMethodDef kEncryptDef;

}  // namespace sealbox
