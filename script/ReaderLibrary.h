// The bundled reader library (reader.lua), compiled into the engine.
#pragma once

#include <cstddef>

namespace script {

extern const char* const kReaderLibrary;
extern const std::size_t kReaderLibrarySize;

}  // namespace script
