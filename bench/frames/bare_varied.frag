#version 450

// The varied frame's four pixel programs, one per pipeline (the
// specialisation constant `program`), each computing its colour from the
// draw's four pushed constants u as the guest's do from its user registers:
// 0 (u.x, u.y, u.z, 1); 1 u.xyz * u.w, alpha 1; 2 (1 - u.x, 1 - u.y, u.z, u.w);
// 3 (u.z, u.x, u.y * u.y, u.w).

layout(constant_id = 0) const int program = 0;
layout(push_constant) uniform Draw {
    vec4 u;
} draw;
layout(location = 0) out vec4 target;

void main() {
    const vec4 u = draw.u;
    if (program == 0) {
        target = vec4(u.xyz, 1.0);
    } else if (program == 1) {
        target = vec4(u.xyz * u.w, 1.0);
    } else if (program == 2) {
        target = vec4(1.0 - u.x, 1.0 - u.y, u.z, u.w);
    } else {
        target = vec4(u.z, u.x, u.y * u.y, u.w);
    }
}
