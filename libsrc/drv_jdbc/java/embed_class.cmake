# Writes a C++ source that holds a compiled class file as data.
# Usage: cmake -DINPUT=<file.class> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_class.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLen)
math(EXPR size "${hexLen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# CMake regular expressions have no {n}: spell out 16 bytes a line.
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}"
"// Generated at build time from ${INPUT}; do not edit.
#include <cstddef>
extern const unsigned char ${SYMBOL}[] = {
    ${bytes}
};
extern const size_t ${SYMBOL}Size = ${size};
")
