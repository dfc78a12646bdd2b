// The UI test of frame generation: a pixel is UI where the real frame and its
// picture before the UI differ by more than 1.5 / 255 in any colour channel.

const float kUiThreshold = 0.0058823530562222;

bool IsUi(vec3 color, vec3 hudless) {
    const vec3 d = abs(color - hudless);
    return max(d.r, max(d.g, d.b)) > kUiThreshold;
}
