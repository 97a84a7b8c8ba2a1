import { currentLang } from "./lang.js";

// French messages of the hosted backend and of the native side, with their English form.
// They match byte for byte: the native side's texts are checked against this table.
export const messageMap = new Map([
  ["Plugin inconnu.", "Unknown plugin."],
  ["Action inconnue.", "Unknown action."],
  ["Aucune version disponible pour le moment.", "No version available yet."],
  ["Connexion requise.", "Sign-in required."],
  ["Session expirée : reconnecte-toi.", "Session expired: please sign in again."],
  [
    "Confirme ton adresse e-mail (lien reçu par mail) avant de continuer.",
    "Confirm your email address (link sent by email) before continuing.",
  ],
  ["Méthode non autorisée.", "Method not allowed."],
  ["Réservé aux administrateurs.", "Admins only."],
  ["Erreur du serveur. Réessaie dans un instant.", "Server error. Try again in a moment."],
  [
    "Active « Participer aux bêtas » dans les réglages pour installer une bêta.",
    "Turn on “Join the betas” in Settings to install a beta.",
  ],
  [
    "Le fichier téléchargé est abîmé (empreinte différente). Réessaie.",
    "The downloaded file is damaged (checksum mismatch). Try again.",
  ],
  [
    "Le paquet ne contient aucun plugin (.vst3 ou .component).",
    "The package contains no plugin (.vst3 or .component).",
  ],
  [
    "Liens symboliques non pris en charge sur ce système.",
    "Symbolic links aren't supported on this system.",
  ],
  ["Nom de plugin inattendu.", "Unexpected plugin name."],
  ["Suppression annulée.", "Removal cancelled."],
  [
    "Une installation est en cours : réessaie quand elle sera terminée.",
    "An installation is running: try again once it has finished.",
  ],
  ["Kestrune Mirl se ferme.", "Kestrune Mirl is closing."],
  ["Adresse de paiement invalide.", "Invalid payment address."],
  ["Cette page de paiement n'est pas reconnue.", "This payment page isn't recognized."],
]);

// Messages that carry a variable part, tried in this order. Each pattern covers the whole
// message; the captured part may hold anything, line breaks included. $1 in the English
// form stands for it.
export const messagePatterns = Object.freeze([
  [/^Paramètre invalide : (.*)\.$/su, "Invalid parameter: $1."],
  [/^Archive illisible : (.*)$/su, "Unreadable archive: $1"],
  [/^Chemin refusé dans le paquet : (.*)$/su, "Path refused in the package: $1"],
  [
    /^Téléchargement refusé \((.*)\)\. Le lien a peut-être expiré : réessaie\.$/su,
    "Download refused ($1). The link may have expired: try again.",
  ],
  [/^Import impossible : (.*)$/su, "Import failed: $1"],
  [/^La fenêtre de paiement n'a pas pu s'ouvrir \((.*)\)\.$/su, "The payment window couldn't open ($1)."],
]);

// The native side's own French messages that have no English form: they reach an English
// interface in French. Each pattern covers the whole message.
const untranslatedMessages = [
  /^Autorisation administrateur : uniquement sous Windows\.$/u,
  /^Identifiant de produit invalide\.$/u,
  /^Le paquet de .* n'est pas signé par Kestrune Audio : installation annulée\.$/su,
  /^Installation annulée : rien n'a été modifié\.$/u,
  /^L'installation de .* a échoué\. .*$/su,
  /^Nom d'app invalide : .*$/su,
  /^.* n'est pas installé$/su,
  /^Vérification impossible \(.*\)\.$/su,
];

// Every pattern of an own message that is not one of the exact texts.
const ownPatterns = Object.freeze([...messagePatterns.map(([pattern]) => pattern), ...untranslatedMessages]);

// Whether a message is one of the application's own (translated or not), as opposed to a
// text of a library, of the system or of the command channel's argument check.
export function isOwnMessage(message) {
  if (typeof message !== "string") return false;
  if (messageMap.has(message)) return true;
  return ownPatterns.some((pattern) => pattern.test(message));
}

const SANS_NOM = /(?<![\p{L}\p{M}\p{N}_])sans nom(?![\p{L}\p{M}\p{N}_])/gu;

// The English form of a French message for an interface in `lang`, or the message as it
// came when the interface is French or the message is unknown.
export function translateMessageTo(message, lang) {
  if (lang === "fr" || typeof message !== "string") return message;
  const exact = messageMap.get(message);
  if (exact !== undefined) return exact;
  for (const [pattern, english] of messagePatterns) {
    const match = pattern.exec(message);
    if (match) {
      // Built by hand: a "$" in the captured part must stay as it is.
      const filled = english.split("$1").join(match[1]);
      return filled.replace(SANS_NOM, "unnamed");
    }
  }
  return message;
}

// `translateMessageTo` for the interface language in force.
export function translateMessage(message) {
  return translateMessageTo(message, currentLang);
}
