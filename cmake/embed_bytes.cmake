# Writes a C++ source that holds the bytes of INPUT as the span SYMBOL.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "#include <cstdint>\n#include <span>\nnamespace tarnwick::assets {\nnamespace {\nconst std::uint8_t data[] = {${bytes}};\n}\nextern const std::span<const std::uint8_t> ${SYMBOL};\nconst std::span<const std::uint8_t> ${SYMBOL}(data, sizeof data);\n}  // namespace tarnwick::assets\n")
