/*
 * Defines the process's one RuntimeState; its members start as zero, false or null.
 */
#include "runtime/runtime_state.h"

RuntimeState runtime_state;
