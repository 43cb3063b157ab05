#pragma once
// OpenGL declarations for ImGui's OpenGL 3 backend (forced include). The
// backend's embedded loader writes one entry past its table (undefined
// behaviour the sanitizers stop at); the system's libGL exports every
// function the backend needs, so it is used directly instead.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
