#pragma once

// What the callback plug-in's registration saw, exported by the plug-in under the name
// glimraCallbackResults for the test that loads it to read.

extern "C" {
struct CallbackResults {
    bool registered;       // its patch class was registered
    bool sawItselfLoaded;  // the node manager listed its library among the loaded ones
    bool selfLoadedAgain;  // asking for its own bundle again loaded it a second time
    bool companionLoaded;  // the companion bundle loaded
    bool compositionBuilt; // a composition using its class was built
};
}
