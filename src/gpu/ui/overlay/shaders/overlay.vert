#version 450
// The GUI's vertices: positions in pixels, mapped to the target by a scale
// and an offset; colours in sRGB, turned linear for an sRGB target.

layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_colour;

layout(push_constant) uniform Frame {
    vec2 scale;
    vec2 offset;
    uint linear_target;
} frame;

layout(location = 0) out vec2 out_uv;
layout(location = 1) out vec4 out_colour;

vec3 ToLinear(vec3 c) {
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

void main() {
    out_uv = in_uv;
    out_colour = frame.linear_target != 0u ? vec4(ToLinear(in_colour.rgb), in_colour.a) : in_colour;
    gl_Position = vec4(in_pos * frame.scale + frame.offset, 0.0, 1.0);
}
