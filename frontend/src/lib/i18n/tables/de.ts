// German texts of the interface. A key missing here is shown in English.
// The interface addresses the user formally (Sie, Ihr) throughout; the hints of the guided creation
// are the user's own words to Pipkin and address no one.

import type { TranslationShape } from '../types';
import type { en } from './en';

export const de: TranslationShape<typeof en> = {
  app: {
    title: 'Lanternix'
  },
  chat: {
    placeholder: 'Nachricht eingeben...',
    send: 'Nachricht senden',
    options: 'Unterhaltungsoptionen',
    rename: 'Umbenennen',
    sending: 'Wird gesendet...',
    failed: 'Fehlgeschlagen',
    typing: 'Schreibt...',
    you: 'Sie',
    assistant: 'Assistent',
    copy: 'Nachricht kopieren',
    copied: 'Kopiert!',
    toolFailed: {
      webSearch: 'Websuche fehlgeschlagen',
      other: 'Werkzeug fehlgeschlagen: {tool}'
    }
  },
  settings: {
    tabs: {
      general: 'Allgemein',
      appearance: 'Darstellung',
      about: 'Info'
    },
    header: {
      title: 'Einstellungen',
      subtitle: 'Passen Sie Lanternix an Ihre Wünsche an'
    },
    displayName: {
      title: 'Anzeigename',
      description: 'Ihr Name wird verwendet, um die Antworten der KI zu personalisieren.',
      label: 'Ihr Name',
      placeholder: 'Namen eingeben',
      hint: 'So kann die KI Sie in Unterhaltungen persönlich ansprechen.',
      saved: 'Anzeigename gespeichert',
      failed: 'Anzeigename konnte nicht gespeichert werden'
    },
    language: {
      title: 'Sprache',
      description: 'Wählen Sie die Sprache der Anwendung',
      label: 'Anzeigesprache',
      changed: 'Sprache geändert'
    },
    appearance: {
      title: 'Design',
      description: 'Legen Sie fest, wie die Anwendung aussieht',
      label: 'Darstellung',
      light: 'Hell',
      dark: 'Dunkel',
      system: 'System',
      autoHint: 'Das Design folgt automatisch Ihrer Systemeinstellung',
      lightHint: 'Helles Design ist aktiv',
      darkHint: 'Dunkles Design ist aktiv',
      accentColor: 'Akzentfarbe',
      accentColorDescription: 'Wählen Sie eine Akzentfarbe für Schaltflächen und Hervorhebungen',
      colors: {
        slate: 'Schiefer',
        rose: 'Rosé',
        blue: 'Blau',
        green: 'Grün',
        orange: 'Orange',
        violet: 'Violett'
      }
    },
    about: {
      title: 'Über Lanternix',
      version: 'Version',
      update: {
        title: 'Software-Update',
        description: 'Prüfen, ob eine neuere Version von Lanternix verfügbar ist',
        checkButton: 'Nach Updates suchen',
        checking: 'Suche nach Updates...',
        upToDate: 'Sie verwenden die neueste Version',
        updateAvailable: 'Update verfügbar',
        error: 'Die Suche nach Updates ist fehlgeschlagen. Bitte prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.'
      }
    }
  },
  sidebar: {
    newChat: 'Neuer Chat',
    searchAssistants: 'Assistenten suchen...',
    quickChat: 'Schneller Chat',
    noAssistantsFound: 'Keine Assistenten gefunden',
    searchPlaceholder: 'Assistenten, Chats suchen',
    recent: 'Zuletzt',
    quickChats: 'Schnelle Chats',
    assistants: 'Assistenten',
    noMatchingAssistants: 'Keine passenden Assistenten',
    noAssistants: 'Noch keine Assistenten',
    moreAssistants: 'Alle Assistenten in der Bibliothek ({count})',
    noConversations: 'Noch keine Unterhaltungen',
    assistantOptions: 'Assistent-Optionen',
    favorite: 'Zu Favoriten',
    unfavorite: 'Aus Favoriten entfernen',
    noQuickChats: 'Noch keine schnellen Chats',
    noQuickChatsDescription: 'Beginnen Sie eine Unterhaltung, ohne einen Assistenten zu wählen, dann erscheint sie hier.'
  },
  quickChats: {
    message: 'Nachricht',
    messages: 'Nachrichten'
  },
  navigation: {
    assistants: 'Assistenten',
    settings: 'Einstellungen',
    explore: 'Marketplace entdecken',
    newAssistant: 'Neuer Assistent'
  },
  wizard: {
    title: 'Pipkin',
    emptyState: 'Fragen Sie Pipkin, wie Sie diesen Assistenten einrichten',
    emptyStateHint: 'Fragen Sie nach den Anweisungen, den Modelleinstellungen oder allem, was Sie verbessern möchten',
    inputPlaceholder: 'Fragen Sie, wie Sie diesen Assistenten einrichten...',
    inputAriaLabel: 'Eingabefeld des Assistenten-Helfers',
    send: 'Senden',
    sending: 'Nachricht wird gesendet',
    you: 'Sie',
    assistant: 'Pipkin',
    typing: 'Schreibt',
    userMessage: 'Ihre Nachricht',
    assistantMessage: 'Antwort von Pipkin',
    messageList: 'Unterhaltung mit dem Helfer',
    suggestions: 'Vorschläge',
    apply: 'Übernehmen',
    applied: 'Übernommen',
    skipped: 'Übersprungen',
    applyAll: 'Alle übernehmen',
    applySuggestion: '{type} übernehmen',
    clearHistory: 'Unterhaltung leeren',
    confirmClear: 'Möchten Sie den Verlauf des Helfers wirklich löschen?',
    clearConfirm: 'Leeren',
    notReadyTitle: 'Pipkin ist nicht verfügbar',
    notReadyHint: 'Der KI-Dienst ist noch nicht bereit. Bitte versuchen Sie es später erneut.',
    creation: {
      pipkinSubtitle: 'Erstellen Sie Ihren Assistenten im Gespräch mit Pipkin',
      advancedSubtitle: 'Einstellungen des Assistenten festlegen',
      advancedTab: 'Erweitert',
      pipkinThinking: 'Pipkin denkt nach',
      startConversation: 'Unterhaltung beginnen',
      createAnother: 'Weiteren erstellen',
      assistantReady: '{name} ist bereit!',
      inputPlaceholder: 'Beschreiben Sie Ihren Assistenten...',
      startOver: 'Neu beginnen',
      resetConfirmTitle: 'Neu beginnen?',
      resetConfirmMessage: 'Die aktuelle Unterhaltung wird gelöscht und Sie beginnen von vorn. Ihr Fortschritt geht verloren.',
      resetConfirmButton: 'Ja, neu beginnen',
      unavailableTitle: 'Die Assistenten-Erstellung ist nicht verfügbar',
      unavailableMessage: 'Der geführte Erstellungschat kann gerade nicht starten. Bitte versuchen Sie es später erneut.',
      errorTitle: 'Etwas ist schiefgelaufen',
      hints: {
        task: 'Ich brauche einen Assistenten, der lange Dokumente zusammenfasst...',
        persona: 'Ich möchte einen freundlichen Schreibcoach, der konstruktives Feedback gibt',
        expertise: 'Ein Experte für [mein Fachgebiet], der komplexe Themen verständlich erklärt',
        useButton: 'Verwenden'
      }
    }
  },
  assistants: {
    title: 'Assistenten',
    showMore: 'Mehr zeigen ({shown} von {count} gezeigt)',
    newButton: 'Neuer Assistent',
    createButton: 'Neuer Assistent',
    emptyState: 'Noch keine Assistenten',
    emptyStateHint: 'Erstellen Sie einen Assistenten, der einen Prompt mit KI-Einstellungen verbindet',
    loading: 'Assistenten werden geladen...',
    resumeConversation: 'Unterhaltung fortsetzen',
    newAssistantTitle: 'Neuer Assistent',
    metadataSection: 'Metadaten',
    nameLabel: 'Name',
    namePlaceholder: 'Namen des Assistenten eingeben...',
    descriptionLabel: 'Beschreibung (optional)',
    descriptionPlaceholder: 'Optionale Beschreibung...',
    modelLabel: 'Modell',
    systemPromptLabel: 'System-Prompt (optional)',
    systemPromptPlaceholder: 'System-Prompt überschreiben...',
    systemPromptHint: 'Ersetzt den System-Prompt des verknüpften Prompts',
    temperatureLabel: 'Temperatur (optional)',
    temperatureHint: 'Steuert die Zufälligkeit: 0.0-0.7 fokussiert, 1.0-2.0 kreativ',
    maxTokensLabel: 'Max. Tokens (optional)',
    maxTokensHint: 'Höchstzahl der Tokens in der KI-Antwort (256-16384)',
    maxTokensLargest: 'Größte Ausgabe von {model}: {count}. Ein größerer Wert wird als diese Grenze verwendet.',
    deleteButton: 'Löschen',
    deleteConfirmTitle: 'Assistent löschen?',
    deleteConfirmMessage: 'Möchten Sie „{name}“ wirklich löschen? Dies kann nicht rückgängig gemacht werden.',
    deleteConfirmConversations: 'Seine Unterhaltungen bleiben lesbar, werden aber gesperrt: Darin können keine neuen Nachrichten mehr gesendet werden.',
    advancedSettings: 'Erweiterte Einstellungen',
    new: {
      basicInfo: 'Grundlegende Informationen',
      basicInfoDesc: 'Geben Sie Ihrem Assistenten einen Namen und eine Beschreibung',
      instructions: 'Anweisungen',
      instructionsDesc: 'Legen Sie fest, wie sich Ihr Assistent verhalten und antworten soll',
      modelSettings: 'Modelleinstellungen',
      modelSettingsDesc: 'KI-Modell und Parameter einstellen'
    },
    detail: {
      subtitle: 'Konfiguration des Assistenten bearbeiten',
      save: 'Änderungen speichern',
      saving: 'Wird gespeichert...',
      loading: 'Assistent wird geladen...',
      notFound: 'Assistent nicht gefunden',
      basicInfoDesc: 'Name und Beschreibung des Assistenten ändern'
    },
    form: {
      nameRequired: 'Ein Name ist erforderlich',
      model: 'Modell'
    },
    card: {
      startChat: 'Chat beginnen',
      edit: 'Assistent bearbeiten',
      delete: 'Assistent löschen'
    },
    library: {
      loadFailed: 'Ihre Assistenten konnten nicht geladen werden.',
      favoriteFailed: 'Favorit konnte nicht geändert werden: {error}',
      startChatFailed: 'Chat konnte nicht gestartet werden: {error}',
      exportFailed: 'Assistent konnte nicht exportiert werden: {error}',
      deleteFailed: 'Assistent konnte nicht gelöscht werden: {error}',
      exported: 'Exportiert nach {file}'
    },
    editor: {
      unsavedTitle: 'Ohne Speichern verlassen?',
      unsavedMessage: 'Ihre Änderungen an diesem Assistenten sind nicht gespeichert und gehen verloren.',
      leave: 'Verlassen',
      stay: 'Weiter bearbeiten'
    },
    limits: {
      tooLong: 'Um {count} zu lang',
      used: '{used}/{limit} Bytes',
      usedChars: '{used}/{limit} Zeichen',
      bytesHint: 'Gezählt in Bytes: Ein einfacher Buchstabe zählt 1, Umlaute, Akzente und nichtlateinische Buchstaben zählen 2 oder mehr, ein Emoji 4'
    },
    contextInjection: {
      label: 'Automatische Kontexteinbindung',
      helpTitle: 'Kontextvariablen',
      helpDescription: 'Wenn aktiviert, werden diese Variablen im System-Prompt vor jeder Nachricht durch aktuelle Werte ersetzt:',
      vars: {
        currentDate: 'Heutiges Datum',
        currentTime: 'Aktuelle Uhrzeit',
        timezone: 'Ihre Zeitzone',
        language: 'Ihre Sprache',
        userName: 'Ihr Anzeigename',
        assistantName: 'Name dieses Assistenten'
      }
    },
    webSearch: {
      label: 'Websuche',
      helpDescription: 'Erlaubt dem Assistenten, beim Antworten im Web nach aktuellen Informationen zu suchen.'
    },
    contextStrategy: {
      label: 'Kontextverwaltung',
      description: 'Wie lange Unterhaltungen behandelt werden, die das Kontextfenster des Modells überschreiten',
      strategy: {
        slidingWindow: 'Gleitendes Fenster (empfohlen)',
        slidingWindowDesc: 'Behält neue Nachrichten und entfernt ältere aus dem KI-Kontext. Schnell und zuverlässig.',
        aiSummarization: 'KI-Zusammenfassung',
        aiSummarizationDesc: 'Fasst ältere Nachrichten mit KI zusammen. Erhält den Kontext besser, ist aber langsamer.',
        none: 'Keine',
        noneDesc: 'Keine Verwaltung. Sehr lange Unterhaltungen können fehlschlagen.'
      }
    }
  },
  export: {
    exportThis: 'Diesen Assistenten exportieren'
  },
  import: {
    button: 'Importieren',
    title: 'Assistenten importieren',
    selectFile: 'Wählen Sie eine .lanternix.yaml-Datei zum Importieren',
    chooseFile: 'Datei auswählen',
    validating: 'Wird geprüft...',
    conflictsFound: 'Folgende Elemente existieren bereits:',
    assistantConflicts: 'Assistenten',
    promptConflicts: 'Prompts',
    flowConflicts: 'Abläufe',
    resolution: 'Wie sollen Konflikte behandelt werden?',
    skip: 'Vorhandene überspringen (aktuelle behalten)',
    rename: 'Importierte umbenennen (Suffix anhängen)',
    overwrite: 'Vorhandene überschreiben',
    import: 'Importieren',
    importing: 'Wird importiert...',
    success: 'Import erfolgreich abgeschlossen',
    assistantsImported: 'Importierte Assistenten',
    promptsImported: 'Importierte Prompts',
    flowsImported: 'Importierte Abläufe',
    skipped: 'Übersprungen',
    renamedItems: 'Umbenannte Elemente',
    failed: 'Die Datei konnte nicht importiert werden:',
    partial: 'Import abgeschlossen, aber einige Elemente wurden nicht importiert',
    nothingImported: 'Es wurde nichts importiert',
    itemErrors: 'Diese Elemente konnten nicht importiert werden:',
    willRefuse: 'Diese Elemente werden nicht importiert:',
    importRest: 'Alles andere wird importiert.',
    notes: 'Hinweise:',
    item: '{kind} „{name}“:',
    kind: {
      prompt: 'Prompt',
      flow: 'Ablauf',
      assistant: 'Assistent'
    },
    reasons: {
      nameEmpty: 'Der Name ist leer',
      nameTooLong: 'Der Name ist länger als {max} Zeichen',
      descriptionTooLong: 'Die Beschreibung ist länger als {max} Zeichen',
      systemPromptTooLong: 'Der Systemprompt ist länger als {max} Zeichen',
      contentEmpty: 'Eine Version hat keinen Text',
      contentTooLong: 'Eine Version ist länger als {max} Zeichen',
      noSteps: 'Der Ablauf hat keine Schritte',
      tooManySteps: 'Der Ablauf hat mehr als {max} Schritte',
      temperature: 'Die Temperatur muss zwischen {min} und {max} liegen',
      maxTokens: 'Die maximale Tokenzahl muss zwischen {min} und {max} liegen',
      duplicateVersion: 'Version {number} kommt mehr als einmal vor',
      promptNotImported: 'Verwendet den Prompt „{name}“, der nicht importiert wird',
      flowNotImported: 'Verwendet den Ablauf „{name}“, der nicht importiert wird',
      noFreeName: 'Es wurde kein freier Name dafür gefunden',
      noAssistant: 'Die Datei sollte einen Assistenten enthalten, enthält aber keinen',
      noVersions: 'Der Prompt „{name}“ hat keine Versionen; er wird ohne sie importiert',
      otherVersion: 'Die Datei stammt aus Formatversion {version} und wird womöglich nicht vollständig importiert',
      notNumber: 'Der Wert von „{field}“ in Zeile {line}, Spalte {column} ist keine Zahl',
      numberTooLarge: 'Die Zahl in „{field}“ in Zeile {line}, Spalte {column} ist zu groß',
      notWholeNumber: 'Der Wert von „{field}“ in Zeile {line}, Spalte {column} ist keine ganze Zahl von 0 bis 4294967295',
      notNumberInRange: 'Der Wert von „{field}“ in Zeile {line}, Spalte {column} ist keine Zahl von {min} bis {max}',
      notWholeNumberInRange: 'Der Wert von „{field}“ in Zeile {line}, Spalte {column} ist keine ganze Zahl von {min} bis {max}',
      notText: 'Der Wert von „{field}“ in Zeile {line}, Spalte {column} ist kein Text',
      notBoolean: 'Der Wert von „{field}“ in Zeile {line}, Spalte {column} ist weder true noch false',
      notList: 'Der Wert von „{field}“ in Zeile {line}, Spalte {column} ist keine Liste',
      notRecord: 'Der Eintrag von „{field}“ in Zeile {line}, Spalte {column} hat keine Schlüssel und Werte',
      missingKey: 'Im Eintrag in Zeile {line}, Spalte {column} fehlt „{field}“',
      badValue: 'Der Wert von „{field}“ in Zeile {line}, Spalte {column} ist nicht verwendbar'
    },
    effect: {
      skip: 'Bereits vorhandene Elemente werden übersprungen: Ihre Bibliothek behält ihre eigenen unverändert.',
      rename: 'Bereits vorhandene Elemente werden unter einem neuen Namen mit angehängter Nummer importiert, etwa „Name (1)“.',
      overwrite: 'Bereits vorhandene Elemente werden durch die aus der Datei ersetzt.',
      someRefused: 'Die oben als nicht importiert aufgeführten bleiben unverändert in Ihrer Bibliothek.'
    },
    file: {
      syntax: 'Die Datei ist kein gültiges YAML: Fehler in Zeile {line}, Spalte {column}',
      syntaxSomewhere: 'Die Datei ist kein gültiges YAML',
      damaged: 'Die Datei ist ein Lanternix-Export, lässt sich aber in Zeile {line}, Spalte {column} nicht lesen',
      damagedSomewhere: 'Die Datei ist ein Lanternix-Export, lässt sich aber nicht lesen',
      notTextNul: 'Diese Datei ist keine Textdatei: Sie enthält ein NUL-Byte in Zeile {line}, Spalte {column}',
      notTextControl: 'Diese Datei ist keine Textdatei: Sie enthält ein Steuerzeichen in Zeile {line}, Spalte {column}',
      notTextEncoding: 'Diese Datei ist keine Textdatei: Ihre Bytes in Zeile {line}, Spalte {column} sind kein UTF-8-Text',
      tooLarge: 'Diese Datei ist zu groß für den Import: Sie darf höchstens {max} MB groß sein'
    }
  },
  aiEnergy: {
    title: 'KI-Energie',
    description: 'Behalten Sie Ihre KI-Nutzung und den Abstand zu Ihren Limits im Blick.',
    levels: {
      low: 'Niedrig',
      medium: 'Mittel',
      high: 'Gut'
    },
    status: {
      low: 'Sie sind kurz vor Ihrem Limit',
      medium: 'Sie nähern sich Ihrem Limit',
      high: 'Sie haben noch reichlich KI-Energie'
    },
    errors: {
      networkError: 'KI-Energie konnte nicht geladen werden. Bitte prüfen Sie Ihre Internetverbindung.',
      unauthorized: 'Melden Sie sich an, um Ihre KI-Energie zu sehen.',
      notFound: 'Angaben zur KI-Energie sind nicht verfügbar.',
      generic: 'KI-Energie konnte nicht geladen werden. Bitte versuchen Sie es später erneut.'
    }
  },
  auth: {
    signIn: 'Anmelden',
    signOut: 'Abmelden',
    register: 'Konto erstellen',
    email: 'E-Mail',
    password: 'Passwort',
    confirmPassword: 'Passwort bestätigen',
    name: 'Name (optional)',
    forgotPassword: 'Passwort vergessen?',
    forgotPasswordTitle: 'Passwort zurücksetzen',
    forgotPasswordDescription: 'Geben Sie Ihre E-Mail-Adresse ein, und wir senden Ihnen einen Link zum Zurücksetzen.',
    forgotPasswordSubmit: 'Link senden',
    forgotPasswordSuccess: 'Sehen Sie in Ihrem Postfach nach: Wir haben Ihnen einen Link zum Zurücksetzen gesendet.',
    forgotPasswordBackToLogin: 'Zurück zur Anmeldung',
    noAccount: 'Noch kein Konto?',
    hasAccount: 'Sie haben bereits ein Konto?',
    profile: 'Profil',
    viewProfile: 'Profil anzeigen',
    security: 'Sicherheit',
    changePassword: 'Passwort ändern',
    currentPassword: 'Aktuelles Passwort',
    newPassword: 'Neues Passwort',
    passwordRequirements: 'Mindestens 8 Zeichen mit Groß- und Kleinbuchstaben und einer Ziffer',
    loginSuccess: 'Erfolgreich angemeldet',
    logoutSuccess: 'Erfolgreich abgemeldet',
    registerSuccess: 'Konto erfolgreich erstellt',
    weakPassword: 'Das Passwort muss mindestens 8 Zeichen lang sein und Groß- und Kleinbuchstaben sowie eine Ziffer enthalten',
    updateProfileSuccess: 'Profil erfolgreich aktualisiert',
    updateProfileError: 'Profil konnte nicht aktualisiert werden',
    changePasswordSuccess: 'Passwort erfolgreich geändert',
    changePasswordError: 'Passwort konnte nicht geändert werden',
    passwordsMismatch: 'Die Passwörter stimmen nicht überein',
    emailCannotChange: 'Die E-Mail-Adresse kann nicht geändert werden',
    guard: {
      signInRequired: 'Anmeldung erforderlich',
      signInToAccess: 'Melden Sie sich an, um auf {feature} zuzugreifen',
      signInButton: 'Anmelden',
      conversations: 'Unterhaltungen',
      assistants: 'Assistenten',
      settings: 'Einstellungen'
    },
    connection: {
      connecting: 'Verbindung zum Server wird hergestellt … Ihre Bibliothek öffnet sich, sobald er antwortet.',
      waiting: 'Warten auf den Server …',
      unreachable: 'Der Server ist nicht erreichbar. Es wird automatisch erneut versucht …',
      keychain: 'Der Schlüsselbund des Systems gibt die gespeicherte Anmeldung nicht heraus: Bis dahin ist niemand angemeldet. Es wird automatisch erneut versucht …',
      otherAccount: 'Mit einem anderen Konto anmelden',
      offline: 'Offline-Betrieb: Der Server ist nicht erreichbar. Ihre Bibliothek ist geöffnet; was den Server braucht, schlägt fehl, bis er antwortet.'
    },
    keychain: {
      signInPending: 'Der Schlüsselbund des Systems hat nicht geantwortet: Sie sind angemeldet, und die Anmeldung wird für den nächsten Start gespeichert, sobald er antwortet.',
      signOutPending: 'Der Schlüsselbund des Systems hat nicht geantwortet: Sie sind abgemeldet, und die gespeicherte Anmeldung wird entfernt, sobald er antwortet. Bis dahin meldet sie niemanden an.',
      signInLocked: 'Der Schlüsselbund des Systems ist gesperrt: Sie sind angemeldet, und die Anmeldung wird für den nächsten Start gespeichert, sobald er entsperrt ist. Ein Start davor meldet niemanden an.',
      signOutLocked: 'Der Schlüsselbund des Systems ist gesperrt: Sie sind abgemeldet, und die gespeicherte Anmeldung wird entfernt, sobald er entsperrt ist. Bis dahin meldet sie niemanden an.'
    },
    errors: {
      invalidCredentials: 'E-Mail oder Passwort ist falsch',
      emailInUse: 'Diese E-Mail-Adresse ist bereits registriert',
      networkError: 'Keine Verbindung. Bitte prüfen Sie Ihre Internetverbindung.',
      sessionExpired: 'Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an.',
      accountSuspended: 'Ihr Konto wurde gesperrt. Bitte wenden Sie sich an den Support.',
      sessionRevoked: 'Ihre Anmeldung wurde widerrufen. Bitte melden Sie sich erneut an.',
      signInRefused: 'Der Server akzeptiert Ihre Anmeldung nicht mehr. Bitte melden Sie sich erneut an.',
      weakPassword: 'Das Passwort ist zu schwach. Verwenden Sie mindestens 8 Zeichen mit Groß- und Kleinbuchstaben und Ziffern.',
      invalidEmail: 'Bitte geben Sie eine gültige E-Mail-Adresse ein',
      generic: 'Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut.',
      forgotPasswordFailed: 'Die E-Mail zum Zurücksetzen konnte nicht gesendet werden. Bitte versuchen Sie es erneut.'
    }
  },
  common: {
    dismiss: 'Schließen',
    cancel: 'Abbrechen',
    save: 'Speichern',
    saving: 'Wird gespeichert...',
    delete: 'Löschen',
    close: 'Schließen',
    retry: 'Erneut versuchen'
  },
  a11y: {
    messageInput: 'Nachrichteneingabe',
    userMessage: 'Nachricht des Benutzers',
    assistantMessage: 'Nachricht des Assistenten'
  },
  conversations: {
    loadingConversation: 'Unterhaltung wird geladen...',
    conversationNotFound: 'Unterhaltung nicht gefunden',
    failedToLoad: 'Unterhaltung konnte nicht geladen werden',
    backToConversations: 'Zurück zu den Unterhaltungen',
    noMessagesYet: 'Noch keine Nachrichten. Beginnen Sie die Unterhaltung!',
    failedToSend: 'Nachricht konnte nicht gesendet werden',
    failedToDelete: 'Unterhaltung konnte nicht gelöscht werden',
    failedToRename: 'Unterhaltung konnte nicht umbenannt werden',
    lockedDefault: 'Diese Unterhaltung ist gesperrt und nimmt keine neuen Nachrichten an.',
    newConversation: 'Neue Unterhaltung',
    delete: {
      title: 'Unterhaltung löschen',
      description: 'Möchten Sie „{title}“ wirklich löschen? Dies kann nicht rückgängig gemacht werden.',
      deleting: 'Wird gelöscht...'
    },
    rename: {
      title: 'Unterhaltung umbenennen',
      description: 'Geben Sie einen neuen Titel für diese Unterhaltung ein.',
      titleLabel: 'Titel',
      titlePlaceholder: 'Titel der Unterhaltung eingeben',
      saving: 'Wird gespeichert...'
    }
  },
  time: {
    justNow: 'Gerade eben',
    minutesAgo: 'vor {minutes} Min.',
    hoursAgo: 'vor {hours} Std.',
    daysAgo: 'vor {days} T.'
  },
  update: {
    title: 'Update verfügbar',
    description: 'Eine neue Version von Lanternix ist verfügbar',
    newVersion: 'Neue Version',
    whatsNew: 'Was ist neu',
    updateNow: 'Jetzt aktualisieren',
    remindLater: 'Später erinnern',
    downloading: 'Update wird heruntergeladen...',
    installing: 'Wird installiert...',
    preparingInstall: 'Installation des Updates wird vorbereitet',
    progress: '{downloaded} von {total} heruntergeladen',
    error: 'Update fehlgeschlagen',
    errorMessage: 'Das Update konnte nicht heruntergeladen oder installiert werden. Bitte versuchen Sie es erneut.',
    errorDetails: 'Technische Details',
    retry: 'Erneut versuchen',
    noReleaseNotes: 'Keine Versionshinweise verfügbar'
  },
  explore: {
    tabs: {
      myAssistants: 'Meine Assistenten',
      explore: 'Entdecken'
    },
    badge: {
      official: 'Offiziell',
      featured: 'Empfohlen'
    },
    card: {
      installs: '{count} Installationen',
      installsOne: '{count} Installation',
      installsFew: '{count} Installationen',
      installsMany: '{count} Installationen',
      byAuthor: 'von {author}',
      noDescription: 'Unbekannter Autor'
    },
    search: {
      placeholder: 'Assistenten suchen...',
      noResults: 'Keine Assistenten gefunden',
      noResultsHint: 'Versuchen Sie andere Suchbegriffe oder durchsuchen Sie alle Assistenten'
    },
    sort: {
      newest: 'Neueste',
      mostInstalled: 'Meistinstalliert',
      highestRated: 'Bestbewertet'
    },
    detail: {
      systemPrompt: 'System-Prompt',
      expandPrompt: 'Ganzen Prompt anzeigen',
      collapsePrompt: 'Weniger anzeigen',
      updatedAt: 'Aktualisiert {time}',
      noPromptAvailable: 'Kein System-Prompt verfügbar'
    },
    error: {
      loadFailed: 'Marketplace konnte nicht geladen werden',
      retry: 'Erneut versuchen'
    },
    empty: {
      title: 'Noch keine Assistenten',
      description: 'Schauen Sie später wieder vorbei, um neue Assistenten zu entdecken'
    }
  },
  install: {
    getAssistant: 'Assistent holen',
    confirmMessage: 'Der Assistent wird zu Ihren Assistenten hinzugefügt. Fortfahren?',
    confirm: 'Bestätigen',
    installing: 'Assistent wird hinzugefügt...',
    successTitle: 'Installiert!',
    successMessage: 'Der Assistent ist einsatzbereit',
    startConversation: 'Unterhaltung beginnen',
    goToAssistants: 'Zu den Assistenten',
    alreadyInstalled: 'Bereits installiert',
    startChatting: 'Chat starten',
    ownAssistantTooltip: 'Sie können Ihren eigenen Assistenten nicht installieren',
    noPublishedVersion: 'Dieser Assistent hat noch keine veröffentlichte Version und kann daher nicht hinzugefügt werden. Schauen Sie wieder vorbei, sobald der Autor eine veröffentlicht.',
    filter: {
      all: 'Alle',
      local: 'Lokal',
      marketplace: 'Marketplace'
    },
    badge: {
      subscribed: 'Abonniert',
      forked: 'Abgezweigt',
      updateAvailable: 'Update verfügbar'
    },
    update: {
      title: 'Update von v{oldVersion} auf v{newVersion}',
      accept: 'Update annehmen',
      notNow: 'Nicht jetzt',
      updating: 'Wird aktualisiert...',
      success: 'Erfolgreich aktualisiert',
      updateAll: 'Alle aktualisieren',
      updatingAll: 'Alle werden aktualisiert...'
    },
    detach: {
      title: 'Von Updates lösen?',
      description: 'Sie behalten den Assistenten, erhalten aber keine Updates mehr vom Autor. Den Prompt können Sie dann frei bearbeiten.',
      confirm: 'Lösen',
      success: 'Von Updates getrennt'
    },
    uninstall: {
      title: '{name} deinstallieren?',
      description: 'Der Assistent wird entfernt. Ihre Unterhaltungen bleiben erhalten.',
      confirm: 'Deinstallieren',
      uninstalling: 'Wird deinstalliert...',
      success: 'Deinstalliert'
    },
    origin: {
      fromMarketplace: 'Aus dem Marketplace',
      byAuthor: 'von {author}'
    },
    editability: {
      promptLocked: 'Der System-Prompt wird vom Autor verwaltet. Lösen Sie den Assistenten, um ihn frei zu bearbeiten.'
    },
    error: {
      retryButton: 'Erneut versuchen'
    }
  },
  publish: {
    tabs: {
      myPublished: 'Meine Veröffentlichungen'
    },
    dialog: {
      title: 'Im Marketplace veröffentlichen',
      nameLabel: 'Name',
      descriptionLabel: 'Beschreibung',
      systemPromptLabel: 'System-Prompt',
      systemPromptReadOnly: 'Der System-Prompt wird unverändert zur Prüfung eingereicht',
      guidelines: 'Ich bestätige, dass dieser Assistent den Marketplace-Richtlinien entspricht',
      publishButton: 'Veröffentlichen',
      publishing: 'Wird veröffentlicht...',
      success: 'Assistent zur Prüfung eingereicht!',
      noPromptHint: 'Fügen Sie vor dem Veröffentlichen einen System-Prompt hinzu'
    },
    status: {
      pendingReview: 'Prüfung ausstehend',
      published: 'Veröffentlicht',
      rejected: 'Abgelehnt',
      unpublished: 'Zurückgezogen',
      suspended: 'Gesperrt'
    },
    card: {
      installs: '{count} Installationen',
      installsOne: '{count} Installation',
      installsFew: '{count} Installationen',
      installsMany: '{count} Installationen'
    },
    list: {
      emptyTitle: 'Teilen Sie Ihre Assistenten mit der Welt',
      emptyDescription: 'Veröffentlichen Sie Ihren ersten Assistenten im Marketplace, damit andere ihn entdecken können',
      loading: 'Ihre veröffentlichten Assistenten werden geladen...',
      errorLoading: 'Veröffentlichte Assistenten konnten nicht geladen werden'
    },
    actions: {
      publish: 'Im Marketplace veröffentlichen'
    },
    management: {
      title: 'Veröffentlichten Assistenten verwalten',
      subtitle: 'Metadaten bearbeiten, Prompt aktualisieren und Status des Eintrags verwalten',
      metadataSection: 'Metadaten',
      metadataDescription: 'Änderungen an Name, Beschreibung und Symbol erfordern keine erneute Prüfung',
      promptSection: 'System-Prompt',
      promptDescription: 'Eine Änderung des Prompts erzeugt eine neue Version, die von der KI geprüft werden muss',
      currentPrompt: 'Aktuell veröffentlichter Prompt',
      pendingVersion: 'Prompt-Update in Prüfung',
      pendingVersionHint: 'Eine neue Version Ihres Prompts wird gerade geprüft',
      viewPendingPrompt: 'Ausstehenden Prompt anzeigen',
      hidePendingPrompt: 'Ausstehenden Prompt ausblenden',
      versionHistory: 'Versionsverlauf',
      rejectionReason: 'Ablehnungsgrund',
      suspensionReason: 'Sperrgrund',
      editPrompt: 'Bearbeiten & erneut einreichen',
      editPromptConfirmTitle: 'Aktualisierten Prompt einreichen?',
      editPromptConfirmDescription: 'Es wird eine neue Version erstellt und eine KI-Prüfung gestartet. Die aktuell veröffentlichte Version bleibt bis zur Freigabe aktiv.',
      unpublish: 'Veröffentlichung zurückziehen',
      unpublishConfirmTitle: 'Veröffentlichung dieses Assistenten zurückziehen?',
      unpublishConfirmDescription: 'Abonnenten erhalten unabhängige Kopien. Sie können den Assistenten später erneut veröffentlichen.',
      unpublishing: 'Wird zurückgezogen...',
      unpublishSuccess: 'Veröffentlichung zurückgezogen',
      republish: 'Erneut veröffentlichen',
      republishConfirmTitle: 'Diesen Assistenten erneut veröffentlichen?',
      republishConfirmDescription: 'Der Assistent wird erneut zur Prüfung eingereicht.',
      republishing: 'Wird erneut veröffentlicht...',
      republishSuccess: 'Zur Prüfung eingereicht',
      saveMetadata: 'Änderungen speichern',
      savingMetadata: 'Wird gespeichert...',
      metadataSaved: 'Metadaten aktualisiert',
      reviewVerdict: {
        approved: 'Freigegeben',
        rejected: 'Abgelehnt',
        pending: 'Ausstehend'
      }
    }
  },
  support: {
    title: 'Support-Assistent',
    newConversation: 'Neue Unterhaltung',
    you: 'Sie',
    assistant: 'Support',
    emptyState: {
      title: 'Wie können wir helfen?',
      hint: 'Stellen Sie eine Frage oder melden Sie ein Problem'
    },
    input: {
      placeholder: 'Stellen Sie eine Frage oder beschreiben Sie ein Problem...',
      send: 'Senden'
    },
    errors: {
      unauthorized: 'Bitte melden Sie sich an, um den Support-Assistenten zu nutzen.',
      rateLimit: 'Zu viele Anfragen. Bitte warten Sie einen Moment und versuchen Sie es erneut.',
      serverError: 'Bei uns ist etwas schiefgelaufen. Bitte versuchen Sie es später erneut.',
      network: 'Keine Verbindung. Bitte prüfen Sie Ihre Internetverbindung.'
    }
  },
  errors: {
    details: 'Details',
    offline: 'Der Server ist nicht erreichbar – prüfen Sie Ihre Verbindung',
    serverTrouble: 'Der Server hat ein Problem – bitte versuchen Sie es später erneut',
    refused: 'Der Server hat die Anfrage abgelehnt',
    interrupted: 'Die Antwort wurde unterbrochen – bitte versuchen Sie es erneut',
    answerTooSlow: 'Die Antwort hat zu lange gedauert und wurde abgebrochen – bitte versuchen Sie es erneut',
    serverSentTooMuch: 'Der Server hat mehr gesendet, als die App annimmt – ein Fehler auf seiner Seite',
    serverTooSlow: 'Der Server hat zu lange nicht geantwortet – bitte versuchen Sie es erneut',
    outcomeUnknown: 'Der Server hat die Anfrage nicht bestätigt; sie wurde möglicherweise ausgeführt – prüfen Sie das, bevor Sie es erneut versuchen',
    accountMayExist: 'Das Konto wurde möglicherweise angelegt – melden Sie sich mit dieser Adresse an, bevor Sie sich erneut registrieren',
    signIn: 'Bitte melden Sie sich erneut an',
    signInFirst: 'Bitte melden Sie sich zuerst an',
    rateLimit: 'Zu viele Anfragen – warten Sie kurz und versuchen Sie es erneut',
    storage: 'Ihre Daten konnten nicht gelesen oder gespeichert werden',
    keychainLocked: 'Der Schlüsselbund des Systems ist gesperrt – entsperren Sie ihn, um die gespeicherte Anmeldung zu nutzen',
    keychainSilent: 'Der Schlüsselbund des Systems hat nicht geantwortet – bis dahin ist niemand angemeldet',
    configuration: 'Eine Einstellung fehlt oder ist ungültig',
    notFound: 'Nicht gefunden – es wurde vielleicht entfernt',
    internal: 'Etwas ist schiefgelaufen – bitte versuchen Sie es erneut',
    unknown: 'Etwas ist schiefgelaufen',
    notAnExport: 'Diese Datei ist kein Lanternix-Export',
    unsendable: 'Dieser Text enthält ein Zeichen, das nicht gesendet werden kann (ein NUL-Zeichen oder ein beschädigtes Zeichen)',
    unsendableLength: 'Dieser Text ist zu lang zum Senden: Eine Nachricht kann höchstens {max} MB enthalten',
    tooLong: {
      name: 'Der Name des Assistenten darf höchstens {max} Bytes lang sein (Umlaute und nichtlateinische Buchstaben zählen 2 oder mehr)',
      description: 'Die Beschreibung darf höchstens {max} Bytes lang sein (Umlaute und nichtlateinische Buchstaben zählen 2 oder mehr)',
      systemPrompt: 'Der Systemprompt darf höchstens {max} Bytes lang sein (Umlaute und nichtlateinische Buchstaben zählen 2 oder mehr)',
      title: 'Der Titel darf höchstens {max} Zeichen lang sein',
      message: 'Die Nachricht darf höchstens {max} Bytes lang sein (Umlaute und nichtlateinische Buchstaben zählen 2 oder mehr)',
      other: 'Der Text ist zu lang (die Grenze liegt bei {max})'
    },
    empty: {
      name: 'Der Name des Assistenten darf nicht leer sein',
      title: 'Der Titel darf nicht leer sein',
      message: 'Die Nachricht darf nicht leer sein',
      other: 'Der Text darf nicht leer sein'
    }
  }
};
