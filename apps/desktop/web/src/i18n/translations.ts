// Texts of the settings window and the command palette, one tree per language.
// The views of those windows add their keys here; every key exists in all four trees.
import { commandPaletteTexts } from "./commandPaletteTexts";

export const supportedLanguage = ["en", "zh", "es", "fr"] as const;
export type SupportedLanguage = (typeof supportedLanguage)[number];

export interface TranslationTree {
  [key: string]: string | TranslationTree;
}

const languageNames = { en: "English", zh: "中文", es: "Español", fr: "Français" };

export const translations: Record<SupportedLanguage, TranslationTree> = {
  en: {
    settings: {
      tabs: { general: "General", appearance: "Appearance", shortcuts: "Shortcuts", advanced: "Advanced" },
      shortcuts: {
        summaryTitle: "Shortcut overview", scope: "Shortcuts only work while an Kestrow window is focused.", listTitle: "Shortcut bindings", defaultValue: "Default: ", recording: "Press keys...", recordingHint: "Press a new key combination, or press Escape to cancel.", record: "Record", cancel: "Cancel", reset: "Reset", resetAll: "Reset all", browserReserved: "Taken by the browser: this window never receives it.",
        messages: { conflict: "This shortcut is already in use." },
        actions: { openCommandPalette: "Open command palette", openSettings: "Open settings", importRequest: "Import request", sendRequest: "Send request", openForwardRules: "Open forward rules", openDnsRules: "Open DNS config", openBypassRules: "Open bypass rules", openDownstreamProxy: "Open downstream proxy" },
      },
      advanced: {
        exitConfirm: {
          title: "Skip exit confirmation",
          description: "Do not ask before quitting, even if unsaved data exists.",
        },
        commandTestPage: {
          title: "Command test page",
          description: "Developer option: show the page (#/mobile-test) that calls every native command by hand.",
        },
      },
    },
    appearance: {
      themeColor: { title: "Theme Color", description: "Pick the accent color that suits your workflow." },
      interfaceTheme: { title: "Interface Theme", light: "Light", dark: "Dark", system: "Follow System" },
      fontSize: { title: "Font Size", description: "Adjust typography scaling across the app." },
      radius: { title: "Corner Radius", description: "Adjust the roundness of UI components." },
      language: { title: "Language", description: "Switch the interface language." },
    },
    commandPalette: commandPaletteTexts.en,
    language: languageNames,
  },
  zh: {
    settings: {
      tabs: { general: "常规", appearance: "外观", shortcuts: "快捷键", advanced: "高级" },
      shortcuts: {
        summaryTitle: "快捷键总览", scope: "快捷键仅在 Kestrow 窗口聚焦时生效。", listTitle: "快捷键列表", defaultValue: "默认：", recording: "请按下快捷键...", recordingHint: "按下新的组合键，或按 Escape 取消。", record: "录制", cancel: "取消", reset: "恢复默认", resetAll: "恢复全部默认", browserReserved: "已被浏览器占用：此窗口收不到该组合键。",
        messages: { conflict: "该快捷键已被其他操作占用。" },
        actions: { openCommandPalette: "打开命令面板", openSettings: "打开设置", importRequest: "导入请求", sendRequest: "发送请求", openForwardRules: "打开转发规则", openDnsRules: "打开 DNS 配置", openBypassRules: "打开 Bypass 规则", openDownstreamProxy: "打开外部代理" },
      },
      advanced: {
        exitConfirm: {
          title: "不再询问退出确认",
          description: "退出时不再弹窗提示，即使存在未保存数据。",
        },
        commandTestPage: {
          title: "命令测试页",
          description: "开发者选项：显示可手动调用每个原生命令的页面（#/mobile-test）。",
        },
      },
    },
    appearance: {
      themeColor: { title: "主题颜色", description: "选择一个更符合你工作流的强调色。" },
      interfaceTheme: { title: "界面主题", light: "浅色", dark: "深色", system: "跟随系统" },
      fontSize: { title: "字体大小", description: "调整全局的文字尺寸。" },
      radius: { title: "圆角", description: "调整界面组件的圆角大小。" },
      language: { title: "界面语言", description: "切换界面显示语言。" },
    },
    commandPalette: commandPaletteTexts.zh,
    language: languageNames,
  },
  es: {
    settings: {
      tabs: { general: "General", appearance: "Apariencia", shortcuts: "Atajos", advanced: "Avanzado" },
      shortcuts: {
        summaryTitle: "Resumen de atajos", scope: "Los atajos solo funcionan mientras una ventana de Kestrow tiene el foco.", listTitle: "Asignaciones de atajos", defaultValue: "Predeterminado: ", recording: "Pulsa las teclas...", recordingHint: "Pulsa una nueva combinación de teclas o Escape para cancelar.", record: "Grabar", cancel: "Cancelar", reset: "Restablecer", resetAll: "Restablecer todo", browserReserved: "Reservado por el navegador: esta ventana nunca lo recibe.",
        messages: { conflict: "Este atajo ya está en uso." },
        actions: { openCommandPalette: "Abrir la paleta de comandos", openSettings: "Abrir ajustes", importRequest: "Importar petición", sendRequest: "Enviar petición", openForwardRules: "Abrir reglas de reenvío", openDnsRules: "Abrir configuración DNS", openBypassRules: "Abrir reglas de omisión", openDownstreamProxy: "Abrir proxy externo" },
      },
      advanced: {
        exitConfirm: {
          title: "Omitir la confirmación de salida",
          description: "No preguntar antes de salir, aunque haya datos sin guardar.",
        },
        commandTestPage: {
          title: "Página de prueba de comandos",
          description: "Opción de desarrollo: muestra la página (#/mobile-test) que llama a cada comando nativo a mano.",
        },
      },
    },
    appearance: {
      themeColor: { title: "Color del tema", description: "Elige el color de acento que mejor se adapte a tu trabajo." },
      interfaceTheme: { title: "Tema de la interfaz", light: "Claro", dark: "Oscuro", system: "Seguir al sistema" },
      fontSize: { title: "Tamaño de letra", description: "Ajusta la escala del texto en toda la aplicación." },
      radius: { title: "Radio de las esquinas", description: "Ajusta el redondeo de los componentes." },
      language: { title: "Idioma", description: "Cambia el idioma de la interfaz." },
    },
    commandPalette: commandPaletteTexts.es,
    language: languageNames,
  },
  fr: {
    settings: {
      tabs: { general: "Général", appearance: "Apparence", shortcuts: "Raccourcis", advanced: "Avancé" },
      shortcuts: {
        summaryTitle: "Vue d'ensemble des raccourcis", scope: "Les raccourcis ne fonctionnent que lorsqu'une fenêtre Kestrow a le focus.", listTitle: "Affectations des raccourcis", defaultValue: "Par défaut : ", recording: "Appuyez sur les touches...", recordingHint: "Appuyez sur une nouvelle combinaison, ou sur Échap pour annuler.", record: "Enregistrer", cancel: "Annuler", reset: "Réinitialiser", resetAll: "Tout réinitialiser", browserReserved: "Réservé par le navigateur : cette fenêtre ne le reçoit jamais.",
        messages: { conflict: "Ce raccourci est déjà utilisé." },
        actions: { openCommandPalette: "Ouvrir la palette de commandes", openSettings: "Ouvrir les réglages", importRequest: "Importer une requête", sendRequest: "Envoyer une requête", openForwardRules: "Ouvrir les règles de transfert", openDnsRules: "Ouvrir la configuration DNS", openBypassRules: "Ouvrir les règles de contournement", openDownstreamProxy: "Ouvrir le proxy externe" },
      },
      advanced: {
        exitConfirm: {
          title: "Ne plus confirmer la sortie",
          description: "Ne pas demander avant de quitter, même si des données ne sont pas enregistrées.",
        },
        commandTestPage: {
          title: "Page de test des commandes",
          description: "Option développeur : affiche la page (#/mobile-test) qui appelle chaque commande native à la main.",
        },
      },
    },
    appearance: {
      themeColor: { title: "Couleur du thème", description: "Choisissez la couleur d'accent adaptée à votre travail." },
      interfaceTheme: { title: "Thème de l'interface", light: "Clair", dark: "Sombre", system: "Suivre le système" },
      fontSize: { title: "Taille du texte", description: "Ajustez l'échelle du texte dans toute l'application." },
      radius: { title: "Arrondi des coins", description: "Ajustez l'arrondi des composants." },
      language: { title: "Langue", description: "Changez la langue de l'interface." },
    },
    commandPalette: commandPaletteTexts.fr,
    language: languageNames,
  },
};

function walk(tree: TranslationTree | undefined, key: string): string | undefined {
  let node: string | TranslationTree | undefined = tree;
  for (const part of key.split(".")) {
    if (!node || typeof node !== "object") return undefined;
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

/** The language's text, else the English text, else the key itself. */
export function translate(language: string, key: string): string {
  const tables = translations as Record<string, TranslationTree | undefined>;
  return walk(tables[language], key) ?? walk(translations.en, key) ?? key;
}

export function isSupportedLanguage(value: unknown): value is SupportedLanguage {
  return typeof value === "string" && (supportedLanguage as readonly string[]).includes(value);
}

/** The browser language's primary subtag when it is one of ours, else "en". */
export function detectLanguage(browserLanguage: string | undefined): SupportedLanguage {
  const primary = (browserLanguage ?? "").split("-")[0]?.toLowerCase();
  return isSupportedLanguage(primary) ? primary : "en";
}
