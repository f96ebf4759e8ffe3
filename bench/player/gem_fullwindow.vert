#version 330 compatibility
// Pure Data + Gem only: stretches Gem's [rectangle] over the whole viewport, whatever Gem's camera,
// so the shared fragment shader covers the window as it does in the other two programs.
void main() {
    gl_Position = vec4(sign(gl_Vertex.xy), 0.0, 1.0);
}
