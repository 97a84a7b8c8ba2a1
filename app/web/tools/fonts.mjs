// Copies the page's seven TrueType files out of the font packages under the names the
// style sheet uses, with each family's licence beside them.
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules', '@expo-google-fonts');
export const fontDir = join(root, 'generated', 'fonts');

// family file prefix -> package folder, and weight -> the package's file for it
export const families = [
  {
    name: 'BricolageGrotesque',
    pkg: 'bricolage-grotesque',
    weights: { 600: '600SemiBold/BricolageGrotesque_600SemiBold.ttf', 800: '800ExtraBold/BricolageGrotesque_800ExtraBold.ttf' },
  },
  {
    name: 'AlbertSans',
    pkg: 'albert-sans',
    weights: {
      400: '400Regular/AlbertSans_400Regular.ttf',
      500: '500Medium/AlbertSans_500Medium.ttf',
      700: '700Bold/AlbertSans_700Bold.ttf',
    },
  },
  {
    name: 'IBMPlexMono',
    pkg: 'ibm-plex-mono',
    weights: { 400: '400Regular/IBMPlexMono_400Regular.ttf', 500: '500Medium/IBMPlexMono_500Medium.ttf' },
  },
];

export function copyFonts() {
  mkdirSync(fontDir, { recursive: true });
  for (const family of families) {
    const pkgDir = join(modules, family.pkg);
    for (const [weight, file] of Object.entries(family.weights)) {
      copyFileSync(join(pkgDir, file), join(fontDir, `${family.name}-${weight}.ttf`));
    }
    copyFileSync(join(pkgDir, 'LICENSE_FONT'), join(fontDir, `${family.name}-OFL.txt`));
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) copyFonts();
