#pragma once

// The report of an emitter that guest code can reach: a Critical line of
// class "Debug" written from the emitter's own unit, then the shader fails
// (Gcn::UntranslatableShader) and the process goes on. IR that earlier passes
// must have removed keeps the assertion stop (UNREACHABLE_MSG).

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"

#define FAIL_SHADER(report)                                                                    \
    do {                                                                                       \
        LOG_CRITICAL("Debug", "{}", report);                                                   \
        throw ::Shader::Gcn::UntranslatableShader("{}", report);                               \
    } while (0)
