#!/bin/sh
# The link launcher of the test programs: LINKER ARGS...
#
# A link with a sanitizer goes to QM_USE_COMPILER, the compiler of the test
# code, whose sanitizer runtime matches the instrumented objects; every
# other link runs as it is.
case " $* " in
*" -fsanitize="*)
    if [ -n "${QM_USE_COMPILER:-}" ]; then
        shift
        exec "$QM_USE_COMPILER" "$@"
    fi
    ;;
esac
exec "$@"
