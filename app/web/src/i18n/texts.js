import { en } from "./tables/en.js";
import { fr } from "./tables/fr.js";

// The two text tables, by language code. Both hold the same keys and, in every text, the
// same {parameters}.
export const texts = Object.freeze({ fr, en });
