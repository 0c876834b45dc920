# Writes a C++ source holding the bytes of the check page and its icon.
# Run with -DOUTPUT=<file.cpp> -DINDEX_HTML=<path> -DFAVICON_ICO=<path>.

function(append_byte_array out_var symbol path)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Sixteen bytes per line keeps the generated file readable in a debugger.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  set(${out_var} "${${out_var}}alignas(16) const unsigned char ${symbol}[${size}] = {\n    ${bytes}\n};\n"
      PARENT_SCOPE)
endfunction()

set(content "// Generated at build time from libs/kestrow-platform/resources; do not edit.\n")
string(APPEND content "#include <cstddef>\n\nnamespace kestrow::platform::embedded {\n\n")
append_byte_array(content kIndexHtml ${INDEX_HTML})
append_byte_array(content kFaviconIco ${FAVICON_ICO})
string(APPEND content "extern const std::size_t kIndexHtmlSize = sizeof(kIndexHtml);\n")
string(APPEND content "extern const std::size_t kFaviconIcoSize = sizeof(kFaviconIco);\n")
string(APPEND content "extern const unsigned char* const kIndexHtmlData = kIndexHtml;\n")
string(APPEND content "extern const unsigned char* const kFaviconIcoData = kFaviconIco;\n")
string(APPEND content "\n}  // namespace kestrow::platform::embedded\n")
file(WRITE ${OUTPUT}.tmp "${content}")
# Replace only when changed so an unchanged resource does not trigger a recompile.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
