# Writes the file INPUT as the bytes of report_page() into OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}
  "// Generated from the bundled report page; do not edit.\n"
  "#include \"commands/report_page.h\"\n\n"
  "namespace plog {\nnamespace {\n"
  "const char PAGE[${size}] = {${bytes}};\n"
  "}  // namespace\n\n"
  "std::string_view report_page() { return std::string_view(PAGE, sizeof PAGE); }\n\n"
  "}  // namespace plog\n")
