#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Writes the upscaled picture back into the game's scene colour, keeping the
// scene's alpha; the debug modes paint the reactive mask (1) or the motion
// vectors over a dimmed picture (2).

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba16f) uniform readonly image2D upscaled;
layout(set = 0, binding = 1, rgba16f) uniform image2D scene;
layout(set = 0, binding = 2, r8) uniform readonly image2D reactive;
layout(set = 0, binding = 3) uniform texture2D motion;
layout(set = 0, binding = 4) uniform texture2D objects;

layout(push_constant) uniform Push {
    uint mode;
};

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(scene);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    vec3 colour = imageLoad(upscaled, p).rgb;
    if (mode == 1u) {
        ivec2 rs = imageSize(reactive);
        ivec2 q = min(p * rs / size, rs - 1);
        float m = imageLoad(reactive, q).r;
        colour = mix(colour * 0.25, vec3(4.0, 0.0, 0.0), m);
    } else if (mode == 2u) {
        ivec2 ms = textureSize(motion, 0);
        ivec2 q = min(p * ms / size, ms - 1);
        vec2 v = texelFetch(motion, q, 0).rg;
        bool object = textureSize(objects, 0) == ms && texelFetch(objects, q, 0).b > 0.99;
        float l = dot(min(colour, vec3(1.0)), vec3(0.3, 0.6, 0.1));
        colour = vec3(l * 0.3) + vec3(clamp(abs(v.x) / 8.0, 0.0, 1.0),
                                      clamp(abs(v.y) / 8.0, 0.0, 1.0), object ? 0.6 : 0.0);
    }
    imageStore(scene, p, vec4(colour, imageLoad(scene, p).a));
}
