// Starts the core's two workers as soon as the page's script runs. main.js
// imports this module first, so that the workers fetch, compile and start
// the core on their own threads while the editor library is still being
// set up on the page's.
import { warmUp } from './engine.js';

export const warm = warmUp();
