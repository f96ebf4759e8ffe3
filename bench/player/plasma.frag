#version 330 core
// The player benchmark's composition: a plasma over the whole window, the same source for the
// packed Glimra application, the bare Qt window and Pure Data + Gem. A small magenta square at the
// centre is part of every frame, so a poller outside the program sees the first frame arrive: the
// plasma itself never comes near it (its channels are three sines a third of a turn apart, so red and
// blue are never both above three quarters).
uniform float time;
uniform vec2 resolution;
out vec4 fragColor;

void main() {
    vec2 fromCentre = gl_FragCoord.xy - 0.5 * resolution;
    if (max(abs(fromCentre.x), abs(fromCentre.y)) < 8.0) {
        fragColor = vec4(1.0, 0.0, 1.0, 1.0);
        return;
    }
    vec2 p = fromCentre / resolution.y * 6.0;
    float t = time;
    float v = sin(p.x + t) + sin(0.5 * (p.y + t)) + sin(0.5 * (p.x + p.y + t))
            + sin(length(p + vec2(sin(t * 0.3), cos(t * 0.5))) - t)
            + sin(length(p - vec2(cos(t * 0.7), sin(t * 0.2)) * 2.0) * 1.5 + t);
    fragColor = vec4(0.5 + 0.5 * sin(v * 2.5 + vec3(0.0, 2.094, 4.188)), 1.0);
}
