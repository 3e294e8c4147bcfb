# Turns the bundled Lua library into a C++ source: cmake -DIN=... -DOUT=... -P Embed.cmake
file(READ "${IN}" content)
file(WRITE "${OUT}.tmp"
  "// Generated from reader.lua by Embed.cmake; edit reader.lua.\n"
  "#include \"ReaderLibrary.h\"\n\n"
  "namespace script {\n"
  "namespace {\n"
  "const char kText[] = R\"lua(${content})lua\";\n"
  "}  // namespace\n"
  "const char* const kReaderLibrary = kText;\n"
  "const std::size_t kReaderLibrarySize = sizeof kText - 1;\n"
  "}  // namespace script\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
