// French texts of the interface. A key missing here is shown in English.

import type { TranslationShape } from '../types';
import type { en } from './en';

export const fr: TranslationShape<typeof en> = {
  app: {
    title: 'Lanternix'
  },
  chat: {
    placeholder: 'Écrivez un message...',
    send: 'Envoyer le message',
    options: 'Options de la conversation',
    rename: 'Renommer',
    sending: 'Envoi...',
    failed: 'Échec',
    typing: 'En train d\'écrire...',
    you: 'Vous',
    assistant: 'Assistant',
    copy: 'Copier le message',
    copied: 'Copié\u202f!',
    toolFailed: {
      webSearch: 'La recherche web a échoué',
      other: "L'outil a échoué : {tool}"
    }
  },
  settings: {
    tabs: {
      general: 'Général',
      appearance: 'Apparence',
      about: 'À propos'
    },
    header: {
      title: 'Paramètres',
      subtitle: 'Personnalisez votre expérience Lanternix'
    },
    displayName: {
      title: 'Nom affiché',
      description: 'Votre nom servira à personnaliser les réponses de l\'IA.',
      label: 'Votre nom',
      placeholder: 'Saisissez votre nom',
      hint: 'L\'IA pourra ainsi s\'adresser à vous personnellement dans les conversations.',
      saved: 'Nom affiché enregistré',
      failed: 'Impossible d\'enregistrer le nom affiché'
    },
    language: {
      title: 'Langue',
      description: 'Choisissez la langue de l\'application',
      label: 'Langue d\'affichage',
      changed: 'Langue modifiée'
    },
    appearance: {
      title: 'Thème',
      description: 'Choisissez l\'apparence de l\'application',
      label: 'Apparence',
      light: 'Clair',
      dark: 'Sombre',
      system: 'Système',
      autoHint: 'Le thème suivra automatiquement les préférences du système',
      lightHint: 'Le thème clair est actif',
      darkHint: 'Le thème sombre est actif',
      accentColor: 'Couleur d\'accent',
      accentColorDescription: 'Choisissez une couleur d\'accent pour les boutons et les éléments mis en évidence',
      colors: {
        slate: 'Ardoise',
        rose: 'Rose',
        blue: 'Bleu',
        green: 'Vert',
        orange: 'Orange',
        violet: 'Violet'
      }
    },
    about: {
      title: 'À propos de Lanternix',
      version: 'Version',
      update: {
        title: 'Mise à jour du logiciel',
        description: 'Vérifier si une version plus récente de Lanternix est disponible',
        checkButton: 'Rechercher des mises à jour',
        checking: 'Recherche de mises à jour...',
        upToDate: 'Vous utilisez la dernière version',
        updateAvailable: 'Mise à jour disponible',
        error: 'Impossible de rechercher des mises à jour. Vérifiez votre connexion Internet et réessayez.'
      }
    }
  },
  sidebar: {
    newChat: 'Nouveau chat',
    searchAssistants: 'Rechercher des assistants...',
    quickChat: 'Chat rapide',
    noAssistantsFound: 'Aucun assistant trouvé',
    searchPlaceholder: 'Chercher assistants, chats',
    recent: 'Récents',
    quickChats: 'Chats rapides',
    assistants: 'Assistants',
    noMatchingAssistants: 'Aucun assistant correspondant',
    noAssistants: 'Aucun assistant pour l\'instant',
    moreAssistants: 'Tous les assistants de la bibliothèque ({count})',
    noConversations: 'Aucune conversation pour l\'instant',
    assistantOptions: 'Options de l\'assistant',
    favorite: 'Ajouter aux favoris',
    unfavorite: 'Retirer des favoris',
    noQuickChats: 'Aucun chat rapide pour l\'instant',
    noQuickChatsDescription: 'Commencez une conversation sans choisir d\'assistant pour la voir apparaître ici.'
  },
  quickChats: {
    message: 'message',
    messages: 'messages'
  },
  navigation: {
    assistants: 'Assistants',
    settings: 'Paramètres',
    explore: 'Explorer le Marketplace',
    newAssistant: 'Nouvel assistant'
  },
  wizard: {
    title: 'Pipkin',
    emptyState: 'Demandez à Pipkin comment configurer cet assistant',
    emptyStateHint: 'Posez vos questions sur les instructions, les réglages du modèle ou tout ce que vous souhaitez améliorer',
    inputPlaceholder: 'Demandez comment configurer cet assistant...',
    inputAriaLabel: 'Saisie du message pour l\'assistant de configuration',
    send: 'Envoyer',
    sending: 'Envoi du message',
    you: 'Vous',
    assistant: 'Pipkin',
    typing: 'En train d\'écrire',
    userMessage: 'Votre message',
    assistantMessage: 'Réponse de Pipkin',
    messageList: 'Conversation de configuration',
    suggestions: 'Suggestions',
    apply: 'Appliquer',
    applied: 'Appliqué',
    skipped: 'Ignoré',
    applyAll: 'Tout appliquer',
    applySuggestion: 'Appliquer\u00a0: {type}',
    clearHistory: 'Effacer la conversation',
    confirmClear: 'Voulez-vous vraiment effacer l\'historique de configuration\u202f?',
    clearConfirm: 'Effacer',
    notReadyTitle: 'Pipkin n\'est pas disponible',
    notReadyHint: 'Le service d\'IA n\'est pas encore prêt. Veuillez réessayer plus tard.',
    creation: {
      pipkinSubtitle: 'Discutez avec Pipkin pour créer votre assistant',
      advancedSubtitle: 'Configurez les réglages de votre assistant',
      advancedTab: 'Avancé',
      pipkinThinking: 'Pipkin réfléchit',
      startConversation: 'Commencer la conversation',
      createAnother: 'En créer un autre',
      assistantReady: '{name} est prêt\u202f!',
      inputPlaceholder: 'Décrivez votre assistant...',
      startOver: 'Recommencer',
      resetConfirmTitle: 'Recommencer\u202f?',
      resetConfirmMessage: 'La conversation en cours sera effacée et tout reprendra de zéro. Votre progression sera perdue.',
      resetConfirmButton: 'Oui, recommencer',
      unavailableTitle: 'La création d\'assistant n\'est pas disponible',
      unavailableMessage: 'Le chat de création guidée ne peut pas démarrer pour le moment. Veuillez réessayer plus tard.',
      errorTitle: 'Une erreur s\'est produite',
      hints: {
        task: 'Aide-moi à créer un assistant qui résume de longs documents...',
        persona: 'Je veux un coach d\'écriture bienveillant qui donne des retours constructifs',
        expertise: 'Crée un expert en [votre domaine] qui explique clairement les sujets complexes',
        useButton: 'Utiliser'
      }
    }
  },
  assistants: {
    title: 'Assistants',
    showMore: 'Afficher plus ({shown} sur {count} affichés)',
    newButton: 'Nouvel assistant',
    createButton: 'Nouvel assistant',
    emptyState: 'Aucun assistant pour l\'instant',
    emptyStateHint: 'Créez un assistant pour associer un prompt à des réglages d\'IA',
    loading: 'Chargement des assistants...',
    resumeConversation: 'Reprendre la conversation',
    newAssistantTitle: 'Nouvel assistant',
    metadataSection: 'Métadonnées',
    nameLabel: 'Nom',
    namePlaceholder: 'Saisissez le nom de l\'assistant...',
    descriptionLabel: 'Description (facultatif)',
    descriptionPlaceholder: 'Description facultative...',
    modelLabel: 'Modèle',
    systemPromptLabel: 'Prompt système (facultatif)',
    systemPromptPlaceholder: 'Remplacer le prompt système...',
    systemPromptHint: 'Remplace le prompt système du prompt associé',
    temperatureLabel: 'Température (facultatif)',
    temperatureHint: 'Contrôle le caractère aléatoire\u00a0: 0.0-0.7 précis, 1.0-2.0 créatif',
    maxTokensLabel: 'Tokens max. (facultatif)',
    maxTokensHint: 'Nombre maximal de tokens dans la réponse de l\'IA (256-16384)',
    maxTokensLargest: 'Sortie maximale de {model} : {count}. Une valeur plus grande est ramenée à cette limite.',
    deleteButton: 'Supprimer',
    deleteConfirmTitle: 'Supprimer l\'assistant\u202f?',
    deleteConfirmMessage: 'Voulez-vous vraiment supprimer «\u00a0{name}\u00a0»\u202f? Cette action est irréversible.',
    deleteConfirmConversations: 'Ses conversations resteront lisibles mais seront verrouillées\u00a0: plus aucun message ne pourra y être envoyé.',
    advancedSettings: 'Paramètres avancés',
    new: {
      basicInfo: 'Informations de base',
      basicInfoDesc: 'Donnez un nom et une description à votre assistant',
      instructions: 'Instructions',
      instructionsDesc: 'Définissez comment votre assistant doit se comporter et répondre',
      modelSettings: 'Réglages du modèle',
      modelSettingsDesc: 'Configurez le modèle d\'IA et ses paramètres'
    },
    detail: {
      subtitle: 'Modifier la configuration de l\'assistant',
      save: 'Enregistrer les modifications',
      saving: 'Enregistrement...',
      loading: 'Chargement de l\'assistant...',
      notFound: 'Assistant introuvable',
      basicInfoDesc: 'Modifiez le nom et la description de l\'assistant'
    },
    form: {
      nameRequired: 'Le nom est obligatoire',
      model: 'Modèle'
    },
    card: {
      startChat: 'Démarrer un chat',
      edit: 'Modifier l\'assistant',
      delete: 'Supprimer l\'assistant'
    },
    library: {
      loadFailed: 'Impossible de charger vos assistants.',
      favoriteFailed: 'Impossible de modifier le favori : {error}',
      startChatFailed: 'Impossible de démarrer une discussion : {error}',
      exportFailed: 'Impossible d\'exporter l\'assistant : {error}',
      deleteFailed: 'Impossible de supprimer l\'assistant : {error}',
      exported: 'Exporté vers {file}'
    },
    editor: {
      unsavedTitle: 'Quitter sans enregistrer ?',
      unsavedMessage: 'Vos modifications de cet assistant ne sont pas enregistrées et seront perdues.',
      leave: 'Quitter',
      stay: 'Continuer la modification'
    },
    limits: {
      tooLong: 'Trop long de {count}',
      used: '{used}/{limit} octets',
      usedChars: '{used}/{limit} caractères',
      bytesHint: 'Compté en octets\u00a0: une lettre simple prend 1, une lettre accentuée ou non latine 2 ou plus, un emoji 4'
    },
    contextInjection: {
      label: 'Injection automatique du contexte',
      helpTitle: 'Variables de contexte',
      helpDescription: 'Une fois activées, ces variables du prompt système sont remplacées par leurs valeurs actuelles avant chaque message\u00a0:',
      vars: {
        currentDate: 'La date du jour',
        currentTime: 'L\'heure actuelle',
        timezone: 'Votre fuseau horaire',
        language: 'Votre langue',
        userName: 'Votre nom affiché',
        assistantName: 'Le nom de cet assistant'
      }
    },
    webSearch: {
      label: 'Recherche web',
      helpDescription: 'Permet à l\'assistant de chercher des informations à jour sur le web pendant qu\'il répond.'
    },
    contextStrategy: {
      label: 'Gestion du contexte',
      description: 'Comment traiter les longues conversations qui dépassent la fenêtre de contexte du modèle',
      strategy: {
        slidingWindow: 'Fenêtre glissante (recommandé)',
        slidingWindowDesc: 'Conserve les messages récents et retire les plus anciens du contexte de l\'IA. Rapide et fiable.',
        aiSummarization: 'Résumé par l\'IA',
        aiSummarizationDesc: 'Résume les anciens messages avec l\'IA. Meilleure conservation du contexte, mais plus lent.',
        none: 'Aucune',
        noneDesc: 'Aucune gestion. Peut échouer sur les très longues conversations.'
      }
    }
  },
  export: {
    exportThis: 'Exporter cet assistant'
  },
  import: {
    button: 'Importer',
    title: 'Importer des assistants',
    selectFile: 'Sélectionnez un fichier .lanternix.yaml à importer',
    chooseFile: 'Choisir un fichier',
    validating: 'Vérification...',
    conflictsFound: 'Les éléments suivants existent déjà\u00a0:',
    assistantConflicts: 'Assistants',
    promptConflicts: 'Prompts',
    flowConflicts: 'Flux',
    resolution: 'Comment traiter les conflits\u202f?',
    skip: 'Ignorer les existants (garder l\'actuel)',
    rename: 'Renommer les importés (ajouter un suffixe)',
    overwrite: 'Écraser les existants',
    import: 'Importer',
    importing: 'Importation...',
    success: 'Importation réussie',
    assistantsImported: 'Assistants importés',
    promptsImported: 'Prompts importés',
    flowsImported: 'Flux importés',
    skipped: 'Ignorés',
    renamedItems: 'Éléments renommés',
    failed: 'Le fichier n\'a pas pu être importé\u00a0:',
    partial: 'Importation terminée, mais certains éléments n\'ont pas été importés',
    nothingImported: 'Rien n\'a été importé',
    itemErrors: 'Ces éléments n\'ont pas pu être importés\u00a0:',
    willRefuse: 'Ces éléments ne seront pas importés\u00a0:',
    importRest: 'Tout le reste sera importé.',
    notes: 'Remarques\u00a0:',
    item: '{kind} «\u00a0{name}\u00a0»\u00a0:',
    kind: {
      prompt: 'Prompt',
      flow: 'Flux',
      assistant: 'Assistant'
    },
    reasons: {
      nameEmpty: 'Le nom est vide',
      nameTooLong: 'Le nom dépasse {max} caractères',
      descriptionTooLong: 'La description dépasse {max} caractères',
      systemPromptTooLong: 'Le prompt système dépasse {max} caractères',
      contentEmpty: 'Une version n\'a pas de texte',
      contentTooLong: 'Une version dépasse {max} caractères',
      noSteps: 'Le flux n\'a aucune étape',
      tooManySteps: 'Le flux a plus de {max} étapes',
      temperature: 'La température doit être comprise entre {min} et {max}',
      maxTokens: 'Le nombre maximal de tokens doit être compris entre {min} et {max}',
      duplicateVersion: 'La version {number} apparaît plusieurs fois',
      promptNotImported: 'Utilise le prompt «\u00a0{name}\u00a0», qui n\'est pas importé',
      flowNotImported: 'Utilise le flux «\u00a0{name}\u00a0», qui n\'est pas importé',
      noFreeName: 'Aucun nom libre n\'a été trouvé pour lui',
      noAssistant: 'Le fichier devrait contenir un assistant, mais n\'en contient aucun',
      noVersions: 'Le prompt «\u00a0{name}\u00a0» n\'a aucune version\u00a0; il sera importé sans elles',
      otherVersion: 'Le fichier provient de la version {version} du format et risque de ne pas être importé entièrement',
      notNumber: 'La valeur de «\u00a0{field}\u00a0» à la ligne {line}, colonne {column} n\'est pas un nombre',
      numberTooLarge: 'Le nombre de «\u00a0{field}\u00a0» à la ligne {line}, colonne {column} est trop grand',
      notWholeNumber: 'La valeur de «\u00a0{field}\u00a0» à la ligne {line}, colonne {column} n\'est pas un entier de 0 à 4294967295',
      notNumberInRange: 'La valeur de «\u00a0{field}\u00a0» à la ligne {line}, colonne {column} n\'est pas un nombre de {min} à {max}',
      notWholeNumberInRange: 'La valeur de «\u00a0{field}\u00a0» à la ligne {line}, colonne {column} n\'est pas un entier de {min} à {max}',
      notText: 'La valeur de «\u00a0{field}\u00a0» à la ligne {line}, colonne {column} n\'est pas du texte',
      notBoolean: 'La valeur de «\u00a0{field}\u00a0» à la ligne {line}, colonne {column} n\'est ni true ni false',
      notList: 'La valeur de «\u00a0{field}\u00a0» à la ligne {line}, colonne {column} n\'est pas une liste',
      notRecord: 'L\'entrée de «\u00a0{field}\u00a0» à la ligne {line}, colonne {column} ne contient ni clés ni valeurs',
      missingKey: '«\u00a0{field}\u00a0» manque dans l\'entrée à la ligne {line}, colonne {column}',
      badValue: 'La valeur de «\u00a0{field}\u00a0» à la ligne {line}, colonne {column} est inutilisable'
    },
    effect: {
      skip: 'Les éléments qui existent déjà sont ignorés\u00a0: votre bibliothèque garde les siens, inchangés.',
      rename: 'Les éléments qui existent déjà sont importés sous un nouveau nom suivi d\'un numéro, comme «\u00a0Nom (1)\u00a0».',
      overwrite: 'Les éléments qui existent déjà sont remplacés par ceux du fichier.',
      someRefused: 'Ceux indiqués plus haut comme non importés restent tels quels dans votre bibliothèque.'
    },
    file: {
      syntax: 'Le fichier n\'est pas un YAML valide\u00a0: erreur à la ligne {line}, colonne {column}',
      syntaxSomewhere: 'Le fichier n\'est pas un YAML valide',
      damaged: 'Le fichier est un export Lanternix, mais il est illisible à la ligne {line}, colonne {column}',
      damagedSomewhere: 'Le fichier est un export Lanternix, mais il est illisible',
      notTextNul: 'Ce fichier n\'est pas un fichier texte\u00a0: il contient un octet NUL à la ligne {line}, colonne {column}',
      notTextControl: 'Ce fichier n\'est pas un fichier texte\u00a0: il contient un caractère de contrôle à la ligne {line}, colonne {column}',
      notTextEncoding: 'Ce fichier n\'est pas un fichier texte\u00a0: ses octets à la ligne {line}, colonne {column} ne sont pas du texte UTF-8',
      tooLarge: 'Ce fichier est trop volumineux pour être importé\u00a0: il peut faire au plus {max}\u00a0Mo'
    }
  },
  aiEnergy: {
    title: 'Énergie IA',
    description: 'Gardez un œil sur votre utilisation de l\'IA et sur la proximité de vos limites.',
    levels: {
      low: 'Faible',
      medium: 'Modéré',
      high: 'Bon'
    },
    status: {
      low: 'Vous êtes proche de votre limite',
      medium: 'Vous approchez de votre limite',
      high: 'Il vous reste beaucoup d\'Énergie IA'
    },
    errors: {
      networkError: 'Impossible de charger l\'Énergie IA. Vérifiez votre connexion Internet.',
      unauthorized: 'Connectez-vous pour voir votre Énergie IA.',
      notFound: 'Les informations sur l\'Énergie IA ne sont pas disponibles.',
      generic: 'Impossible de charger l\'Énergie IA. Réessayez plus tard.'
    }
  },
  auth: {
    signIn: 'Se connecter',
    signOut: 'Se déconnecter',
    register: 'Créer un compte',
    email: 'E-mail',
    password: 'Mot de passe',
    confirmPassword: 'Confirmer le mot de passe',
    name: 'Nom (facultatif)',
    forgotPassword: 'Mot de passe oublié\u202f?',
    forgotPasswordTitle: 'Réinitialiser le mot de passe',
    forgotPasswordDescription: 'Saisissez votre e-mail et nous vous enverrons un lien de réinitialisation.',
    forgotPasswordSubmit: 'Envoyer le lien',
    forgotPasswordSuccess: 'Consultez votre boîte de réception\u00a0: un lien de réinitialisation vous a été envoyé.',
    forgotPasswordBackToLogin: 'Retour à la connexion',
    noAccount: 'Vous n\'avez pas de compte\u202f?',
    hasAccount: 'Vous avez déjà un compte\u202f?',
    profile: 'Profil',
    viewProfile: 'Voir le profil',
    security: 'Sécurité',
    changePassword: 'Changer le mot de passe',
    currentPassword: 'Mot de passe actuel',
    newPassword: 'Nouveau mot de passe',
    passwordRequirements: '8 caractères minimum, avec majuscule, minuscule et chiffre',
    loginSuccess: 'Connexion réussie',
    logoutSuccess: 'Déconnexion réussie',
    registerSuccess: 'Compte créé avec succès',
    weakPassword: 'Le mot de passe doit contenir au moins 8 caractères, dont une majuscule, une minuscule et un chiffre',
    updateProfileSuccess: 'Profil mis à jour',
    updateProfileError: 'Impossible de mettre à jour le profil',
    changePasswordSuccess: 'Mot de passe modifié',
    changePasswordError: 'Impossible de changer le mot de passe',
    passwordsMismatch: 'Les mots de passe ne correspondent pas',
    emailCannotChange: 'L\'e-mail ne peut pas être modifié',
    guard: {
      signInRequired: 'Connexion requise',
      signInToAccess: 'Connectez-vous pour accéder à {feature}',
      signInButton: 'Se connecter',
      conversations: 'vos conversations',
      assistants: 'vos assistants',
      settings: 'vos paramètres'
    },
    connection: {
      connecting: 'Connexion au serveur… Votre bibliothèque s’ouvre dès qu’il répond.',
      waiting: 'En attente du serveur…',
      unreachable: 'Impossible de joindre le serveur. Nouvel essai automatique…',
      keychain: 'Le trousseau du système ne fournit pas la connexion enregistrée : personne n’est connecté d’ici là. Nouvel essai automatique…',
      otherAccount: 'Se connecter avec un autre compte',
      offline: 'Hors ligne : impossible de joindre le serveur. Votre bibliothèque est ouverte ; ce qui a besoin du serveur échoue jusqu’à ce qu’il réponde.'
    },
    keychain: {
      signInPending: 'Le trousseau du système n’a pas répondu : vous êtes connecté, et la connexion sera conservée pour le prochain démarrage dès qu’il répondra.',
      signOutPending: 'Le trousseau du système n’a pas répondu : vous êtes déconnecté, et la connexion enregistrée sera supprimée dès qu’il répondra. D’ici là, elle ne connecte personne.',
      signInLocked: 'Le trousseau du système est verrouillé : vous êtes connecté, et la connexion sera conservée pour le prochain démarrage dès qu’il sera déverrouillé. Un démarrage avant cela ne connecte personne.',
      signOutLocked: 'Le trousseau du système est verrouillé : vous êtes déconnecté, et la connexion enregistrée sera supprimée dès qu’il sera déverrouillé. D’ici là, elle ne connecte personne.'
    },
    errors: {
      invalidCredentials: 'E-mail ou mot de passe incorrect',
      emailInUse: 'Cet e-mail est déjà utilisé',
      networkError: 'Connexion impossible. Vérifiez votre connexion Internet.',
      sessionExpired: 'Votre session a expiré. Veuillez vous reconnecter.',
      accountSuspended: 'Votre compte a été suspendu. Veuillez contacter le support.',
      sessionRevoked: 'Votre connexion a été révoquée. Veuillez vous reconnecter.',
      signInRefused: 'Le serveur n’accepte plus votre connexion. Veuillez vous reconnecter.',
      weakPassword: 'Mot de passe trop faible. Utilisez au moins 8 caractères avec des majuscules, des minuscules et des chiffres.',
      invalidEmail: 'Veuillez saisir une adresse e-mail valide',
      generic: 'Une erreur s\'est produite. Veuillez réessayer.',
      forgotPasswordFailed: 'Impossible d\'envoyer l\'e-mail de réinitialisation. Veuillez réessayer.'
    }
  },
  common: {
    dismiss: 'Fermer',
    cancel: 'Annuler',
    save: 'Enregistrer',
    saving: 'Enregistrement...',
    delete: 'Supprimer',
    close: 'Fermer',
    retry: 'Réessayer'
  },
  a11y: {
    messageInput: 'Saisie du message',
    userMessage: 'Message de l\'utilisateur',
    assistantMessage: 'Message de l\'assistant'
  },
  conversations: {
    loadingConversation: 'Chargement de la conversation...',
    conversationNotFound: 'Conversation introuvable',
    failedToLoad: 'Impossible de charger la conversation',
    backToConversations: 'Retour aux conversations',
    noMessagesYet: 'Aucun message pour l\'instant. Lancez la conversation\u202f!',
    failedToSend: 'Impossible d\'envoyer le message',
    failedToDelete: 'Impossible de supprimer la conversation',
    failedToRename: 'Impossible de renommer la conversation',
    lockedDefault: 'Cette conversation est verrouillée et n\'accepte plus de nouveaux messages.',
    newConversation: 'Nouvelle conversation',
    delete: {
      title: 'Supprimer la conversation',
      description: 'Voulez-vous vraiment supprimer «\u00a0{title}\u00a0»\u202f? Cette action est irréversible.',
      deleting: 'Suppression...'
    },
    rename: {
      title: 'Renommer la conversation',
      description: 'Saisissez un nouveau titre pour cette conversation.',
      titleLabel: 'Titre',
      titlePlaceholder: 'Saisissez le titre de la conversation',
      saving: 'Enregistrement...'
    }
  },
  time: {
    justNow: 'À l\'instant',
    minutesAgo: 'il y a {minutes} min',
    hoursAgo: 'il y a {hours} h',
    daysAgo: 'il y a {days} j'
  },
  update: {
    title: 'Mise à jour disponible',
    description: 'Une nouvelle version de Lanternix est disponible',
    newVersion: 'Nouvelle version',
    whatsNew: 'Nouveautés',
    updateNow: 'Mettre à jour',
    remindLater: 'Me le rappeler plus tard',
    downloading: 'Téléchargement de la mise à jour...',
    installing: 'Installation...',
    preparingInstall: 'Préparation de l\'installation de la mise à jour',
    progress: '{downloaded} sur {total} téléchargés',
    error: 'Échec de la mise à jour',
    errorMessage: 'Impossible de télécharger ou d\'installer la mise à jour. Veuillez réessayer.',
    errorDetails: 'Détails techniques',
    retry: 'Réessayer',
    noReleaseNotes: 'Aucune note de version disponible'
  },
  explore: {
    tabs: {
      myAssistants: 'Mes assistants',
      explore: 'Explorer'
    },
    badge: {
      official: 'Officiel',
      featured: 'À la une'
    },
    card: {
      installs: '{count} installations',
      installsOne: '{count} installation',
      installsFew: '{count} installations',
      installsMany: '{count} installations',
      byAuthor: 'par {author}',
      noDescription: 'Auteur inconnu'
    },
    search: {
      placeholder: 'Rechercher des assistants...',
      noResults: 'Aucun assistant trouvé',
      noResultsHint: 'Essayez d\'autres mots-clés ou parcourez tous les assistants'
    },
    sort: {
      newest: 'Plus récents',
      mostInstalled: 'Plus installés',
      highestRated: 'Mieux notés'
    },
    detail: {
      systemPrompt: 'Prompt système',
      expandPrompt: 'Afficher le prompt complet',
      collapsePrompt: 'Afficher moins',
      updatedAt: 'Mis à jour {time}',
      noPromptAvailable: 'Aucun prompt système disponible'
    },
    error: {
      loadFailed: 'Impossible de charger le Marketplace',
      retry: 'Réessayer'
    },
    empty: {
      title: 'Aucun assistant pour l\'instant',
      description: 'Revenez plus tard pour découvrir de nouveaux assistants'
    }
  },
  install: {
    getAssistant: 'Obtenir l\'assistant',
    confirmMessage: 'Il sera ajouté à vos assistants. Continuer\u202f?',
    confirm: 'Confirmer',
    installing: 'Ajout de l\'assistant...',
    successTitle: 'Installé\u202f!',
    successMessage: 'L\'assistant est prêt à l\'emploi',
    startConversation: 'Commencer la conversation',
    goToAssistants: 'Aller aux assistants',
    alreadyInstalled: 'Déjà installé',
    startChatting: 'Commencer à discuter',
    ownAssistantTooltip: 'Vous ne pouvez pas installer votre propre assistant',
    noPublishedVersion: 'Cet assistant n\'a pas encore de version publiée\u00a0: il ne peut donc pas être ajouté. Revenez quand son auteur en aura publié une.',
    filter: {
      all: 'Tous',
      local: 'Locaux',
      marketplace: 'Marketplace'
    },
    badge: {
      subscribed: 'Abonné',
      forked: 'Copie',
      updateAvailable: 'Mise à jour disponible'
    },
    update: {
      title: 'Mise à jour de v{oldVersion} vers v{newVersion}',
      accept: 'Accepter la mise à jour',
      notNow: 'Pas maintenant',
      updating: 'Mise à jour...',
      success: 'Mise à jour réussie',
      updateAll: 'Tout mettre à jour',
      updatingAll: 'Mise à jour de tous...'
    },
    detach: {
      title: 'Ne plus recevoir les mises à jour\u202f?',
      description: 'Vous conserverez l\'assistant, mais ne recevrez plus les mises à jour de son auteur. Vous pourrez modifier le prompt librement.',
      confirm: 'Détacher',
      success: 'Détaché des mises à jour'
    },
    uninstall: {
      title: 'Désinstaller {name}\u202f?',
      description: 'L\'assistant sera supprimé. Vos conversations seront conservées.',
      confirm: 'Désinstaller',
      uninstalling: 'Désinstallation...',
      success: 'Désinstallé'
    },
    origin: {
      fromMarketplace: 'Du Marketplace',
      byAuthor: 'par {author}'
    },
    editability: {
      promptLocked: 'Le prompt système est géré par son auteur. Détachez l\'assistant pour le modifier librement.'
    },
    error: {
      retryButton: 'Réessayer'
    }
  },
  publish: {
    tabs: {
      myPublished: 'Mes publications'
    },
    dialog: {
      title: 'Publier sur le Marketplace',
      nameLabel: 'Nom',
      descriptionLabel: 'Description',
      systemPromptLabel: 'Prompt système',
      systemPromptReadOnly: 'Le prompt système sera soumis tel quel pour vérification',
      guidelines: 'Je confirme que cet assistant respecte les règles du Marketplace',
      publishButton: 'Publier',
      publishing: 'Publication...',
      success: 'Assistant soumis pour vérification\u202f!',
      noPromptHint: 'Ajoutez un prompt système avant de publier'
    },
    status: {
      pendingReview: 'En attente de vérification',
      published: 'Publié',
      rejected: 'Refusé',
      unpublished: 'Dépublié',
      suspended: 'Suspendu'
    },
    card: {
      installs: '{count} installations',
      installsOne: '{count} installation',
      installsFew: '{count} installations',
      installsMany: '{count} installations'
    },
    list: {
      emptyTitle: 'Partagez vos assistants avec le monde',
      emptyDescription: 'Publiez votre premier assistant sur le Marketplace pour que d\'autres puissent le découvrir',
      loading: 'Chargement de vos assistants publiés...',
      errorLoading: 'Impossible de charger les assistants publiés'
    },
    actions: {
      publish: 'Publier sur le Marketplace'
    },
    management: {
      title: 'Gérer l\'assistant publié',
      subtitle: 'Modifiez les métadonnées, mettez à jour le prompt et gérez le statut de la publication',
      metadataSection: 'Métadonnées',
      metadataDescription: 'Les modifications du nom, de la description et de l\'icône ne nécessitent pas de nouvelle vérification',
      promptSection: 'Prompt système',
      promptDescription: 'Modifier le prompt crée une nouvelle version qui doit être vérifiée par l\'IA',
      currentPrompt: 'Prompt publié actuel',
      pendingVersion: 'Mise à jour du prompt en cours de vérification',
      pendingVersionHint: 'Une nouvelle version de votre prompt est en cours de vérification',
      viewPendingPrompt: 'Afficher le prompt en attente',
      hidePendingPrompt: 'Masquer le prompt en attente',
      versionHistory: 'Historique des versions',
      rejectionReason: 'Motif du refus',
      suspensionReason: 'Motif de la suspension',
      editPrompt: 'Modifier et soumettre à nouveau',
      editPromptConfirmTitle: 'Soumettre le prompt mis à jour\u202f?',
      editPromptConfirmDescription: 'Une nouvelle version sera créée et vérifiée par l\'IA. La version publiée actuelle reste active jusqu\'à son approbation.',
      unpublish: 'Dépublier',
      unpublishConfirmTitle: 'Dépublier cet assistant\u202f?',
      unpublishConfirmDescription: 'Les abonnés recevront des copies indépendantes. Vous pourrez le republier plus tard.',
      unpublishing: 'Dépublication...',
      unpublishSuccess: 'Assistant dépublié',
      republish: 'Republier',
      republishConfirmTitle: 'Republier cet assistant\u202f?',
      republishConfirmDescription: 'L\'assistant sera de nouveau soumis pour vérification.',
      republishing: 'Republication...',
      republishSuccess: 'Soumis pour vérification',
      saveMetadata: 'Enregistrer les modifications',
      savingMetadata: 'Enregistrement...',
      metadataSaved: 'Métadonnées mises à jour',
      reviewVerdict: {
        approved: 'Approuvé',
        rejected: 'Refusé',
        pending: 'En attente'
      }
    }
  },
  support: {
    title: 'Assistant du support',
    newConversation: 'Nouvelle conversation',
    you: 'Vous',
    assistant: 'Support',
    emptyState: {
      title: 'Comment pouvons-nous vous aider\u202f?',
      hint: 'Posez une question ou signalez un problème'
    },
    input: {
      placeholder: 'Posez une question ou décrivez un problème...',
      send: 'Envoyer'
    },
    errors: {
      unauthorized: 'Veuillez vous connecter pour utiliser l\'assistant du support.',
      rateLimit: 'Trop de requêtes. Patientez un instant puis réessayez.',
      serverError: 'Un problème est survenu de notre côté. Veuillez réessayer plus tard.',
      network: 'Connexion impossible. Vérifiez votre connexion Internet.'
    }
  },
  errors: {
    details: 'Détails',
    offline: 'Impossible de joindre le serveur — vérifiez votre connexion',
    serverTrouble: 'Le serveur rencontre un problème — réessayez plus tard',
    refused: 'Le serveur a refusé la demande',
    interrupted: 'La réponse a été interrompue — réessayez',
    answerTooSlow: 'La réponse a pris trop de temps et a été arrêtée — réessayez',
    serverSentTooMuch: "Le serveur a envoyé plus que l'application n'accepte — une erreur de son côté",
    serverTooSlow: 'Le serveur a mis trop de temps à répondre — réessayez',
    outcomeUnknown: "Le serveur n'a pas confirmé la demande ; elle a peut-être été exécutée — vérifiez avant de réessayer",
    accountMayExist: 'Le compte a peut-être été créé — essayez de vous connecter avec cette adresse avant de vous réinscrire',
    signIn: 'Veuillez vous reconnecter',
    signInFirst: "Veuillez d'abord vous connecter",
    rateLimit: 'Trop de demandes — patientez un instant puis réessayez',
    storage: "Vos données n'ont pas pu être lues ou enregistrées",
    keychainLocked: 'Le trousseau du système est verrouillé — déverrouillez-le pour utiliser la connexion enregistrée',
    keychainSilent: 'Le trousseau du système n’a pas répondu — personne n’est connecté d’ici là',
    configuration: 'Un réglage manque ou est invalide',
    notFound: 'Introuvable — il a peut-être été supprimé',
    internal: "Une erreur s'est produite — réessayez",
    unknown: "Une erreur s'est produite",
    notAnExport: "Ce fichier n'est pas un export Lanternix",
    unsendable: 'Ce texte contient un caractère qui ne peut pas être envoyé (un caractère NUL ou un caractère abîmé)',
    unsendableLength: 'Ce texte est trop long pour être envoyé\u00a0: un message peut contenir au plus {max}\u00a0Mo',
    tooLong: {
      name: "Le nom de l'assistant ne peut pas dépasser {max} octets (les lettres accentuées et non latines en prennent 2 ou plus)",
      description: 'La description ne peut pas dépasser {max} octets (les lettres accentuées et non latines en prennent 2 ou plus)',
      systemPrompt: 'Le prompt système ne peut pas dépasser {max} octets (les lettres accentuées et non latines en prennent 2 ou plus)',
      title: 'Le titre ne peut pas dépasser {max} caractères',
      message: 'Le message ne peut pas dépasser {max} octets (les lettres accentuées et non latines en prennent 2 ou plus)',
      other: 'Le texte est trop long (la limite est {max})'
    },
    empty: {
      name: "Le nom de l'assistant ne peut pas être vide",
      title: 'Le titre ne peut pas être vide',
      message: 'Le message ne peut pas être vide',
      other: 'Le texte ne peut pas être vide'
    }
  }
};
