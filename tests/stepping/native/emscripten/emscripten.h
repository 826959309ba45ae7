// The one name the debug adapter's core takes from the WebAssembly tool
// chain's header, for its native build in the tests: natively every
// function is kept anyway.
#pragma once

#define EMSCRIPTEN_KEEPALIVE
