// Starts the core's two workers as early as the page allows. Built on its
// own as core.js, which the head of index.html runs before the page's main
// script arrives: the workers fetch, compile and start the core on their
// own threads while the main script (the editor library) is read and set
// up. main.js imports this module too, first, so that the page also starts
// them without core.js; engine.js keeps one set of workers per page.
import { warmUp } from './engine.js';

export const warm = warmUp();
