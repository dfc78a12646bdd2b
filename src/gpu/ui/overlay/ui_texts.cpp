// The overlay's language switch and its text table: English, German,
// Spanish, Portuguese, French and Italian; the other languages fall back to
// English until their translations are added.

#include <cstdlib>
#include <cstring>

#include "gpu/ui/overlay/overlay.h"

namespace Fsr41Ui {

// Turns a language setting and an entry number into a text for the FSR settings. A language is
// handled as its index in this list: LanguageOf finds the index from a code such as "de-DE", and
// Text uses the same index to pick a table from kTables. The two arrays must therefore keep the
// same order, with English at index 0, which is also the answer for an unknown code. All data here
// is constant, so lookups need no set-up and no lock, and the returned pointers stay valid for the
// whole run.
const char* const languages[kLanguageCount] = {"en", "de", "ru", "ar", "es", "pt", "fr",
                                               "it", "pl", "tr", "zh", "ja", "ko"};

namespace {
// The last resort of Text, so every index below kTextCount needs a string here; a missing one
// would hand a null pointer to the caller. Entries are found by position alone, so a new text must
// go to the same place in every table: one inserted only here would shift the meaning of all later
// translations without a compile error.
const char* const kEnglish[kTextCount] = {
    "FSR 4.1 Settings",
    "FSR 4.1 (experimental)",
    "Recommended",
    "Alternative",
    "Compatibility",
    "Supported",
    "GPU not supported",
    "GPU/driver feature missing",
    "Driver support missing",
    "Files missing",
    "Support check failed",
    "Disabled",
    "Shared GPU resources unavailable",
    "Checking support\u2026",
    "Choose a supported method.",
    "Download fsr4vk",
    "Recheck support",
    "Close",
    "Selected",
    "FSR 4.1 unavailable",
    "Version / method",
    "Availability",
    "Support",
    "Details",
    "Recommended. Best performance in our tests.",
    "Alternative if AMD Vulkan causes issues.",
    "Recommended if FSR 4.1.2 is unavailable or causes issues.",
    "Alternative with lower performance. Use if the AMD methods cause issues.",
    "Motion-vector cache (experimental)",
    ("May solve general FSR FPS drops; uses extra VRAM. Requires object motion vectors. "
     "Applies at next game start."),
};
// Translations of the same entries; a language without a table, or an
// entry left null, falls back to English.
const char* const kGerman[kTextCount] = {
    "FSR-4.1-Einstellungen",
    "FSR 4.1 (experimentell)",
    "Empfohlen",
    "Alternative",
    "Kompatibilität",
    "Unterstützt",
    "GPU nicht unterstützt",
    "GPU-/Treiberfunktion fehlt",
    "Treiberunterstützung fehlt",
    "Dateien fehlen",
    "Unterstützungsprüfung fehlgeschlagen",
    "Deaktiviert",
    "Gemeinsame GPU-Ressourcen nicht verfügbar",
    "Unterstützung wird geprüft…",
    "Wähle eine unterstützte Methode.",
    "fsr4vk herunterladen",
    "Unterstützung erneut prüfen",
    "Schließen",
    "Ausgewählt",
    "FSR 4.1 nicht verfügbar",
    "Version / Methode",
    "Verfügbarkeit",
    "Unterstützung",
    "Details",
    "Empfohlen. Beste Leistung in unseren Tests.",
    "Alternative, falls AMD Vulkan Probleme macht.",
    "Empfohlen, falls FSR 4.1.2 nicht verfügbar ist oder Probleme macht.",
    "Alternative mit geringerer Leistung. Verwenden, falls die AMD-Methoden Probleme machen.",
    "Bewegungsvektor-Cache (experimentell)",
    "Kann allgemeine FSR-FPS-Einbrüche beheben; braucht zusätzlichen VRAM. Erfordert Objekt-Bewegungsvektoren. Wirkt ab dem nächsten Spielstart.",
};
// The tables stand in a different order here than in the language list; only the position in
// kTables ties one to its language. French is defined third but used for index 6.
const char* const kFrench[kTextCount] = {
    "Paramètres FSR 4.1",
    "FSR 4.1 (expérimental)",
    "Recommandé",
    "Alternative",
    "Compatibilité",
    "Pris en charge",
    "GPU non pris en charge",
    "Fonction GPU/pilote manquante",
    "Prise en charge du pilote manquante",
    "Fichiers manquants",
    "Échec de la vérification",
    "Désactivé",
    "Ressources GPU partagées indisponibles",
    "Vérification de la prise en charge…",
    "Choisissez une méthode prise en charge.",
    "Télécharger fsr4vk",
    "Vérifier à nouveau",
    "Fermer",
    "Sélectionné",
    "FSR 4.1 indisponible",
    "Version / méthode",
    "Disponibilité",
    "Prise en charge",
    "Détails",
    "Recommandé. Meilleures performances dans nos tests.",
    "Alternative si AMD Vulkan pose problème.",
    "Recommandé si FSR 4.1.2 est indisponible ou pose problème.",
    "Alternative moins performante. À utiliser si les méthodes AMD posent problème.",
    "Cache des vecteurs de mouvement (expérimental)",
    "Peut corriger les chutes de FPS générales de FSR ; utilise de la VRAM en plus. Nécessite les vecteurs de mouvement des objets. S'applique au prochain démarrage du jeu.",
};
// Entries 4 and 22 read the same in Spanish but stand for different English texts, "Compatibility"
// and "Support". Both must stay, since removing one would move every later entry up by one place.
const char* const kSpanish[kTextCount] = {
    "Ajustes de FSR 4.1",
    "FSR 4.1 (experimental)",
    "Recomendado",
    "Alternativa",
    "Compatibilidad",
    "Compatible",
    "GPU no compatible",
    "Falta una función de la GPU o del controlador",
    "Falta compatibilidad del controlador",
    "Faltan archivos",
    "Falló la comprobación",
    "Desactivado",
    "Recursos de GPU compartidos no disponibles",
    "Comprobando compatibilidad…",
    "Elige un método compatible.",
    "Descargar fsr4vk",
    "Volver a comprobar",
    "Cerrar",
    "Seleccionado",
    "FSR 4.1 no disponible",
    "Versión / método",
    "Disponibilidad",
    "Compatibilidad",
    "Detalles",
    "Recomendado. El mejor rendimiento en nuestras pruebas.",
    "Alternativa si AMD Vulkan da problemas.",
    "Recomendado si FSR 4.1.2 no está disponible o da problemas.",
    "Alternativa con menor rendimiento. Úsala si los métodos de AMD dan problemas.",
    "Caché de vectores de movimiento (experimental)",
    "Puede resolver caídas generales de FPS con FSR; usa VRAM adicional. Requiere vectores de movimiento de objetos. Se aplica en el próximo inicio del juego.",
};
// Serves every Portuguese setting, because LanguageOf looks only at the two letters before the
// separator: "pt", "pt-BR" and "pt_PT" all give index 5. Separate regional texts would need a
// longer comparison there as well as a second table.
const char* const kPortuguese[kTextCount] = {
    "Configurações do FSR 4.1",
    "FSR 4.1 (experimental)",
    "Recomendado",
    "Alternativa",
    "Compatibilidade",
    "Compatível",
    "GPU não compatível",
    "Falta recurso da GPU/driver",
    "Falta suporte do driver",
    "Arquivos ausentes",
    "Falha na verificação de suporte",
    "Desativado",
    "Recursos de GPU compartilhados indisponíveis",
    "Verificando suporte…",
    "Escolha um método compatível.",
    "Baixar fsr4vk",
    "Verificar suporte novamente",
    "Fechar",
    "Selecionado",
    "FSR 4.1 indisponível",
    "Versão / método",
    "Disponibilidade",
    "Suporte",
    "Detalhes",
    "Recomendado. Melhor desempenho em nossos testes.",
    "Alternativa se o AMD Vulkan causar problemas.",
    "Recomendado se o FSR 4.1.2 estiver indisponível ou causar problemas.",
    "Alternativa com desempenho menor. Use se os métodos da AMD causarem problemas.",
    "Cache de vetores de movimento (experimental)",
    "Pode resolver quedas gerais de FPS do FSR; usa VRAM extra. Requer vetores de movimento de objetos. Vale a partir do próximo início do jogo.",
};
// A table that ends early still compiles, as the remaining pointers become null and Text shows
// those entries in English. A gap in the middle needs an explicit nullptr to keep the later
// entries in place.
const char* const kItalian[kTextCount] = {
    "Impostazioni FSR 4.1",
    "FSR 4.1 (sperimentale)",
    "Consigliato",
    "Alternativa",
    "Compatibilità",
    "Supportato",
    "GPU non supportata",
    "Funzione GPU/driver mancante",
    "Supporto del driver mancante",
    "File mancanti",
    "Verifica del supporto non riuscita",
    "Disattivato",
    "Risorse GPU condivise non disponibili",
    "Verifica del supporto…",
    "Scegli un metodo supportato.",
    "Scarica fsr4vk",
    "Verifica di nuovo",
    "Chiudi",
    "Selezionato",
    "FSR 4.1 non disponibile",
    "Versione / metodo",
    "Disponibilità",
    "Supporto",
    "Dettagli",
    "Consigliato. Prestazioni migliori nei nostri test.",
    "Alternativa se AMD Vulkan causa problemi.",
    "Consigliato se FSR 4.1.2 non è disponibile o causa problemi.",
    "Alternativa con prestazioni inferiori. Da usare se i metodi AMD causano problemi.",
    "Cache dei vettori di movimento (sperimentale)",
    "Può risolvere i cali di FPS generali di FSR; usa VRAM aggiuntiva. Richiede i vettori di movimento degli oggetti. Si applica al prossimo avvio del gioco.",
};

// By language index; null: English.
const char* const* const kTables[kLanguageCount] = {
    kEnglish, kGerman, nullptr, nullptr, kSpanish, kPortuguese, kFrench,
    kItalian, nullptr, nullptr, nullptr, nullptr, nullptr,
};
} // namespace

// Looks in the language's own table first and then in the English one. Text(1, 17) gives
// "Schließen", while Text(2, 17) finds no table for "ru" and gives "Close".
const char* Text(int language, int entry) {
    // The range test comes first because both lookups below index with `entry`. A bad number gives
    // an empty string, not null, so the result can be used as a C string directly.
    if (entry < 0 || entry >= kTextCount) {
        return "";
    }
    // An index outside the list is treated like a language without a table, so a bad language
    // still gives a readable English text.
    const char* const* table =
        language >= 0 && language < kLanguageCount ? kTables[language] : nullptr;
    // Checked for each entry, so a half-finished table can be used: its missing lines appear in
    // English among the translated ones.
    if (table != nullptr && table[entry] != nullptr) {
        return table[entry];
    }
    return kEnglish[entry];
}

// Accepts a bare two-letter code or one followed by "-" or "_" and anything after it: "de",
// "de-AT" and "de_DE.UTF-8" all give 1. The comparison is case-sensitive, so "DE" gives 0.
int LanguageOf(const char* value) {
    // Making sure of two characters first is what allows value[2] to be read below: at worst it is
    // the terminating zero.
    if (value == nullptr || value[0] == '\0' || value[1] == '\0') {
        return 0;
    }
    const char third = value[2];
    // Keeps longer words from matching by their first two letters: "deu" has 'u' in third place
    // and gives 0, not German.
    if (third != '\0' && third != '-' && third != '_') {
        return 0;
    }
    // Starts at 1 because "en" needs no match; it falls through to the same 0 as an unknown code.
    for (int i = 1; i < kLanguageCount; ++i) {
        if (std::strncmp(value, languages[i], 2) == 0) {
            return i;
        }
    }
    return 0;
}

// Reads the environment on every call and keeps nothing, so a caller that needs one language for a
// whole frame should ask once and pass the index on to Text.
int Language() {
    return LanguageOf(std::getenv("QM_UI_LANGUAGE"));
}

} // namespace Fsr41Ui
