# Writes a C++ source that holds the text of INPUT as the string view SYMBOL.
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}" "#include <string_view>\nnamespace tarnwick::assets {\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL} = R\"tarnwick_asset(${content})tarnwick_asset\";\n}  // namespace tarnwick::assets\n")
