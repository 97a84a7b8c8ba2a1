// Product logo images, 128 x 128 PNG files drawn by tools/logos.mjs at build time.
import corvane from '../../generated/logos/corvane.png';
import nimbreth from '../../generated/logos/nimbreth.png';
import obrane from '../../generated/logos/obrane.png';
import sylque from '../../generated/logos/sylque.png';
import thessane from '../../generated/logos/thessane.png';
import tobrel from '../../generated/logos/tobrel.png';
import yselle from '../../generated/logos/yselle.png';

export const logoImages = { tobrel, nimbreth, yselle, corvane, sylque, thessane, obrane };
