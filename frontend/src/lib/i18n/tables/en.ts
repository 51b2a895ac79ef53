// English texts of the interface: the default language and the fallback of every lookup.
// Every other table has this shape (some keys may be missing there) and the same {placeholders}.

import type { TranslationTree } from '../types';

export const en = {
  app: {
    title: 'Lanternix'
  },
  chat: {
    placeholder: 'Type a message...',
    send: 'Send message',
    options: 'Conversation options',
    rename: 'Rename',
    sending: 'Sending...',
    failed: 'Failed',
    typing: 'Typing...',
    you: 'You',
    assistant: 'Assistant',
    copy: 'Copy message',
    copied: 'Copied!',
    toolFailed: {
      webSearch: 'Web search failed',
      other: 'Tool failed: {tool}'
    }
  },
  settings: {
    tabs: {
      general: 'General',
      appearance: 'Appearance',
      about: 'About'
    },
    header: {
      title: 'Settings',
      subtitle: 'Configure your Lanternix experience'
    },
    displayName: {
      title: 'Display Name',
      description: 'Your name will be used to personalize AI responses.',
      label: 'Your Name',
      placeholder: 'Enter your name',
      hint: 'This helps the AI address you personally in conversations.',
      saved: 'Display name saved',
      failed: 'Failed to save display name'
    },
    language: {
      title: 'Language',
      description: 'Choose your preferred language for the application',
      label: 'Display Language',
      changed: 'Language changed'
    },
    appearance: {
      title: 'Theme',
      description: 'Choose how the application looks',
      label: 'Appearance',
      light: 'Light',
      dark: 'Dark',
      system: 'System',
      autoHint: 'Theme will automatically match your system preference',
      lightHint: 'Light theme is active',
      darkHint: 'Dark theme is active',
      accentColor: 'Accent Color',
      accentColorDescription: 'Choose an accent color for buttons and highlights',
      colors: {
        slate: 'Slate',
        rose: 'Rose',
        blue: 'Blue',
        green: 'Green',
        orange: 'Orange',
        violet: 'Violet'
      }
    },
    about: {
      title: 'About Lanternix',
      version: 'Version',
      update: {
        title: 'Software Update',
        description: 'Check if a newer version of Lanternix is available',
        checkButton: 'Check for Updates',
        checking: 'Checking for updates...',
        upToDate: 'You\'re running the latest version',
        updateAvailable: 'Update available',
        error: 'Could not check for updates. Please check your internet connection and try again.'
      }
    }
  },
  sidebar: {
    newChat: 'New Chat',
    searchAssistants: 'Search assistants...',
    quickChat: 'Quick Chat',
    noAssistantsFound: 'No assistants found',
    searchPlaceholder: 'Search assistants & chats...',
    recent: 'Recent',
    quickChats: 'Quick Chats',
    assistants: 'Assistants',
    noMatchingAssistants: 'No matching assistants',
    noAssistants: 'No assistants yet',
    moreAssistants: 'All assistants in the library ({count})',
    noConversations: 'No conversations yet',
    assistantOptions: 'Assistant options',
    favorite: 'Favorite',
    unfavorite: 'Unfavorite',
    noQuickChats: 'No quick chats yet',
    noQuickChatsDescription: 'Start a conversation without selecting an assistant to see it here.'
  },
  quickChats: {
    message: 'message',
    messages: 'messages'
  },
  navigation: {
    assistants: 'Assistants',
    settings: 'Settings',
    explore: 'Explore Marketplace',
    newAssistant: 'New Assistant'
  },
  wizard: {
    title: 'Pipkin',
    emptyState: 'Ask Pipkin how to configure this assistant',
    emptyStateHint: 'Ask about the instructions, the model settings or anything you would like to improve',
    inputPlaceholder: 'Ask how to configure this assistant...',
    inputAriaLabel: 'Wizard message input',
    send: 'Send',
    sending: 'Sending message',
    you: 'You',
    assistant: 'Pipkin',
    typing: 'Typing',
    userMessage: 'Your message',
    assistantMessage: 'Pipkin response',
    messageList: 'Wizard conversation',
    suggestions: 'Suggestions',
    apply: 'Apply',
    applied: 'Applied',
    skipped: 'Skipped',
    applyAll: 'Apply all',
    applySuggestion: 'Apply {type}',
    clearHistory: 'Clear conversation',
    confirmClear: 'Are you sure you want to clear the wizard history?',
    clearConfirm: 'Clear',
    notReadyTitle: 'Pipkin is not available',
    notReadyHint: 'The AI service is not ready yet. Please try again later.',
    creation: {
      pipkinSubtitle: 'Chat with Pipkin to create your assistant',
      advancedSubtitle: 'Configure your assistant settings',
      advancedTab: 'Advanced',
      pipkinThinking: 'Pipkin is thinking',
      startConversation: 'Start Conversation',
      createAnother: 'Create Another',
      assistantReady: '{name} is ready!',
      inputPlaceholder: 'Describe your assistant...',
      startOver: 'Start Over',
      resetConfirmTitle: 'Start Over?',
      resetConfirmMessage: 'This will clear the current conversation and start fresh. Your progress will be lost.',
      resetConfirmButton: 'Yes, Start Over',
      unavailableTitle: 'Assistant creation is not available',
      unavailableMessage: 'The guided creation chat cannot start right now. Please try again later.',
      errorTitle: 'Something went wrong',
      hints: {
        task: 'Help me create an assistant that summarizes long documents...',
        persona: 'I want a friendly writing coach who gives constructive feedback',
        expertise: 'Create an expert in [your field] who explains complex topics clearly',
        useButton: 'Use'
      }
    }
  },
  assistants: {
    title: 'Assistants',
    showMore: 'Show more ({shown} of {count} shown)',
    newButton: 'New Assistant',
    createButton: 'New Assistant',
    emptyState: 'No assistants yet',
    emptyStateHint: 'Create an assistant to bundle a prompt with AI settings',
    loading: 'Loading assistants...',
    resumeConversation: 'Resume conversation',
    newAssistantTitle: 'New Assistant',
    metadataSection: 'Metadata',
    nameLabel: 'Name',
    namePlaceholder: 'Enter assistant name...',
    descriptionLabel: 'Description (optional)',
    descriptionPlaceholder: 'Optional description...',
    modelLabel: 'Model',
    systemPromptLabel: 'System Prompt (optional)',
    systemPromptPlaceholder: 'Override the system prompt...',
    systemPromptHint: 'Overrides any system prompt from the linked prompt',
    temperatureLabel: 'Temperature (optional)',
    temperatureHint: 'Controls randomness: 0.0-0.7 focused, 1.0-2.0 creative',
    maxTokensLabel: 'Max Tokens (optional)',
    maxTokensHint: 'Maximum tokens in AI response (256-16384)',
    maxTokensLargest: 'Largest output of {model}: {count}. A larger value is used as that bound.',
    deleteButton: 'Delete',
    deleteConfirmTitle: 'Delete Assistant?',
    deleteConfirmMessage: 'Are you sure you want to delete "{name}"? This cannot be undone.',
    deleteConfirmConversations: 'Its conversations stay readable but are locked: no new messages can be sent in them.',
    advancedSettings: 'Advanced Settings',
    new: {
      basicInfo: 'Basic Information',
      basicInfoDesc: 'Give your assistant a name and description',
      instructions: 'Instructions',
      instructionsDesc: 'Define how your assistant should behave and respond',
      modelSettings: 'Model Settings',
      modelSettingsDesc: 'Configure the AI model and parameters'
    },
    detail: {
      subtitle: 'Edit assistant configuration',
      save: 'Save Changes',
      saving: 'Saving...',
      loading: 'Loading assistant...',
      notFound: 'Assistant not found',
      basicInfoDesc: 'Update the assistant\'s name and description'
    },
    form: {
      nameRequired: 'Name is required',
      model: 'Model'
    },
    card: {
      startChat: 'Start chat',
      edit: 'Edit assistant',
      delete: 'Delete assistant'
    },
    library: {
      loadFailed: 'Could not load your assistants.',
      favoriteFailed: 'Could not change the favorite: {error}',
      startChatFailed: 'Could not start a chat: {error}',
      exportFailed: 'Could not export the assistant: {error}',
      deleteFailed: 'Could not delete the assistant: {error}',
      exported: 'Exported to {file}'
    },
    editor: {
      unsavedTitle: 'Leave without saving?',
      unsavedMessage: 'Your changes to this assistant have not been saved and will be lost.',
      leave: 'Leave',
      stay: 'Keep editing'
    },
    limits: {
      tooLong: 'Too long by {count}',
      used: '{used}/{limit} bytes',
      usedChars: '{used}/{limit} characters',
      bytesHint: 'Counted in bytes: a plain letter takes 1, an accented or non-Latin letter 2 or more, an emoji 4'
    },
    contextInjection: {
      label: 'Automatic Context Injection',
      helpTitle: 'Context Variables',
      helpDescription: 'When enabled, these variables in the system prompt are replaced with current values before each message:',
      vars: {
        currentDate: 'Today\'s date',
        currentTime: 'The current time',
        timezone: 'Your time zone',
        language: 'Your language',
        userName: 'Your display name',
        assistantName: 'This assistant\'s name'
      }
    },
    webSearch: {
      label: 'Web Search',
      helpDescription: 'Lets the assistant search the web for up-to-date information while it answers.'
    },
    contextStrategy: {
      label: 'Context Management',
      description: 'How to handle long conversations that exceed the model\'s context window',
      strategy: {
        slidingWindow: 'Sliding Window (Recommended)',
        slidingWindowDesc: 'Keeps recent messages, drops older ones from AI context. Fast and reliable.',
        aiSummarization: 'AI Summarization',
        aiSummarizationDesc: 'Summarizes older messages using AI. Better context retention but slower.',
        none: 'None',
        noneDesc: 'No management. May fail on very long conversations.'
      }
    }
  },
  export: {
    exportThis: 'Export this assistant'
  },
  import: {
    button: 'Import',
    title: 'Import Assistants',
    selectFile: 'Select a .lanternix.yaml file to import',
    chooseFile: 'Choose File',
    validating: 'Validating...',
    conflictsFound: 'The following items already exist:',
    assistantConflicts: 'Assistants',
    promptConflicts: 'Prompts',
    flowConflicts: 'Flows',
    resolution: 'How should conflicts be handled?',
    skip: 'Skip existing (keep current)',
    rename: 'Rename imported (add suffix)',
    overwrite: 'Overwrite existing',
    import: 'Import',
    importing: 'Importing...',
    success: 'Import completed successfully',
    assistantsImported: 'Assistants imported',
    promptsImported: 'Prompts imported',
    flowsImported: 'Flows imported',
    skipped: 'Skipped',
    renamedItems: 'Renamed items',
    failed: 'The file could not be imported:',
    partial: 'Import finished, but some items were not imported',
    nothingImported: 'Nothing was imported',
    itemErrors: 'These items could not be imported:',
    willRefuse: 'These items will not be imported:',
    importRest: 'Everything else will be imported.',
    notes: 'Notes:',
    item: '{kind} "{name}":',
    kind: {
      prompt: 'Prompt',
      flow: 'Flow',
      assistant: 'Assistant'
    },
    reasons: {
      nameEmpty: 'The name is empty',
      nameTooLong: 'The name is longer than {max} characters',
      descriptionTooLong: 'The description is longer than {max} characters',
      systemPromptTooLong: 'The system prompt is longer than {max} characters',
      contentEmpty: 'A version has no text',
      contentTooLong: 'A version is longer than {max} characters',
      noSteps: 'The flow has no steps',
      tooManySteps: 'The flow has more than {max} steps',
      temperature: 'The temperature must be between {min} and {max}',
      maxTokens: 'The maximum of tokens must be between {min} and {max}',
      duplicateVersion: 'Version {number} appears more than once',
      promptNotImported: 'It uses the prompt "{name}", which is not imported',
      flowNotImported: 'It uses the flow "{name}", which is not imported',
      noFreeName: 'No free name could be found for it',
      noAssistant: 'The file should hold one assistant, but holds none',
      noVersions: 'The prompt "{name}" has no versions; it is imported without them',
      otherVersion: 'The file comes from format version {version} and may not import fully',
      notNumber: 'The value of "{field}" at line {line}, column {column} is not a number',
      numberTooLarge: 'The number in "{field}" at line {line}, column {column} is too large',
      notWholeNumber: 'The value of "{field}" at line {line}, column {column} is not a whole number from 0 to 4294967295',
      notNumberInRange: 'The value of "{field}" at line {line}, column {column} is not a number from {min} to {max}',
      notWholeNumberInRange: 'The value of "{field}" at line {line}, column {column} is not a whole number from {min} to {max}',
      notText: 'The value of "{field}" at line {line}, column {column} is not text',
      notBoolean: 'The value of "{field}" at line {line}, column {column} is neither true nor false',
      notList: 'The value of "{field}" at line {line}, column {column} is not a list',
      notRecord: 'The entry of "{field}" at line {line}, column {column} has no keys and values',
      missingKey: '"{field}" is missing from the entry at line {line}, column {column}',
      badValue: 'The value of "{field}" at line {line}, column {column} cannot be used'
    },
    effect: {
      skip: 'Items that already exist are skipped: your library keeps its own, unchanged.',
      rename: 'Items that already exist are imported under a new name with a number added, such as "Name (1)".',
      overwrite: 'Items that already exist are replaced by those in the file.',
      someRefused: 'Those listed above as not imported stay in your library as they are.'
    },
    file: {
      syntax: 'The file is not valid YAML: there is an error at line {line}, column {column}',
      syntaxSomewhere: 'The file is not valid YAML',
      damaged: 'The file is a Lanternix export, but it cannot be read at line {line}, column {column}',
      damagedSomewhere: 'The file is a Lanternix export, but it cannot be read',
      notTextNul: 'This file is not a text file: it holds a NUL byte at line {line}, column {column}',
      notTextControl: 'This file is not a text file: it holds a control byte at line {line}, column {column}',
      notTextEncoding: 'This file is not a text file: its bytes at line {line}, column {column} are not UTF-8 text',
      tooLarge: 'This file is too large to import: it can be at most {max} MB'
    }
  },
  aiEnergy: {
    title: 'AI Energy',
    description: 'Keep an eye on your AI usage and how close you are to your limits.',
    levels: {
      low: 'Low',
      medium: 'Moderate',
      high: 'Good'
    },
    status: {
      low: 'You are close to your limit',
      medium: 'You are approaching your limit',
      high: 'You have plenty of AI Energy remaining'
    },
    errors: {
      networkError: 'Unable to load AI Energy. Please check your internet connection.',
      unauthorized: 'Sign in to see your AI Energy.',
      notFound: 'AI Energy information is not available.',
      generic: 'Could not load AI Energy. Please try again later.'
    }
  },
  auth: {
    signIn: 'Sign In',
    signOut: 'Sign Out',
    register: 'Create Account',
    email: 'Email',
    password: 'Password',
    confirmPassword: 'Confirm Password',
    name: 'Name (optional)',
    forgotPassword: 'Forgot password?',
    forgotPasswordTitle: 'Reset Password',
    forgotPasswordDescription: 'Enter your email and we\'ll send you a reset link.',
    forgotPasswordSubmit: 'Send Reset Link',
    forgotPasswordSuccess: 'Check your email for a password reset link.',
    forgotPasswordBackToLogin: 'Back to sign in',
    noAccount: 'Don\'t have an account?',
    hasAccount: 'Already have an account?',
    profile: 'Profile',
    viewProfile: 'View Profile',
    security: 'Security',
    changePassword: 'Change Password',
    currentPassword: 'Current Password',
    newPassword: 'New Password',
    passwordRequirements: 'Minimum 8 characters with uppercase, lowercase, and number',
    loginSuccess: 'Successfully signed in',
    logoutSuccess: 'Successfully signed out',
    registerSuccess: 'Account created successfully',
    weakPassword: 'Password must be at least 8 characters and include uppercase, lowercase, and a number',
    updateProfileSuccess: 'Profile updated successfully',
    updateProfileError: 'Failed to update profile',
    changePasswordSuccess: 'Password changed successfully',
    changePasswordError: 'Failed to change password',
    passwordsMismatch: 'Passwords do not match',
    emailCannotChange: 'Email cannot be changed',
    guard: {
      signInRequired: 'Sign in required',
      signInToAccess: 'Sign in to access {feature}',
      signInButton: 'Sign In',
      conversations: 'conversations',
      assistants: 'assistants',
      settings: 'settings'
    },
    connection: {
      connecting: 'Connecting to the server… Your library opens as soon as it answers.',
      waiting: 'Waiting for the server…',
      unreachable: 'The server cannot be reached. Trying again by itself…',
      keychain: 'The system keychain does not give the stored sign-in: nobody is signed in until it does. Trying again by itself…',
      otherAccount: 'Sign in with another account',
      offline: 'Working offline: the server cannot be reached. Your library is open; what needs the server fails until it answers.'
    },
    keychain: {
      signInPending: 'The system keychain did not answer: you are signed in, and the sign-in is kept for the next start once the keychain answers.',
      signOutPending: 'The system keychain did not answer: you are signed out, and the stored sign-in is removed once the keychain answers. Nobody is signed in with it meanwhile.',
      signInLocked: 'The system keychain is locked: you are signed in, and the sign-in is kept for the next start once the keychain is unlocked. A start before that signs nobody in.',
      signOutLocked: 'The system keychain is locked: you are signed out, and the stored sign-in is removed once the keychain is unlocked. Nobody is signed in with it meanwhile.'
    },
    errors: {
      invalidCredentials: 'Invalid email or password',
      emailInUse: 'Email is already registered',
      networkError: 'Unable to connect. Please check your internet connection.',
      sessionExpired: 'Your session has expired. Please sign in again.',
      accountSuspended: 'Your account has been suspended. Please contact support.',
      sessionRevoked: 'Your sign-in was revoked. Please sign in again.',
      signInRefused: 'The server no longer accepts your sign-in. Please sign in again.',
      weakPassword: 'Password is too weak. Use at least 8 characters with uppercase, lowercase, and numbers.',
      invalidEmail: 'Please enter a valid email address',
      generic: 'An error occurred. Please try again.',
      forgotPasswordFailed: 'Failed to send reset email. Please try again.'
    }
  },
  common: {
    dismiss: 'Dismiss',
    cancel: 'Cancel',
    save: 'Save',
    saving: 'Saving...',
    delete: 'Delete',
    close: 'Close',
    retry: 'Retry'
  },
  a11y: {
    messageInput: 'Message input',
    userMessage: 'User message',
    assistantMessage: 'Assistant message'
  },
  conversations: {
    loadingConversation: 'Loading conversation...',
    conversationNotFound: 'Conversation not found',
    failedToLoad: 'Failed to load conversation',
    backToConversations: 'Back to conversations',
    noMessagesYet: 'No messages yet. Start the conversation!',
    failedToSend: 'Failed to send message',
    failedToDelete: 'Failed to delete conversation',
    failedToRename: 'Failed to rename conversation',
    lockedDefault: 'This conversation is locked and cannot accept new messages.',
    newConversation: 'New Conversation',
    delete: {
      title: 'Delete Conversation',
      description: 'Are you sure you want to delete "{title}"? This action cannot be undone.',
      deleting: 'Deleting...'
    },
    rename: {
      title: 'Rename Conversation',
      description: 'Enter a new title for this conversation.',
      titleLabel: 'Title',
      titlePlaceholder: 'Enter conversation title',
      saving: 'Saving...'
    }
  },
  time: {
    justNow: 'Just now',
    minutesAgo: '{minutes}m ago',
    hoursAgo: '{hours}h ago',
    daysAgo: '{days}d ago'
  },
  update: {
    title: 'Update Available',
    description: 'A new version of Lanternix is available',
    newVersion: 'New Version',
    whatsNew: 'What\'s New',
    updateNow: 'Update Now',
    remindLater: 'Remind Me Later',
    downloading: 'Downloading Update...',
    installing: 'Installing...',
    preparingInstall: 'Preparing to install update',
    progress: 'Downloaded {downloaded} of {total}',
    error: 'Update Failed',
    errorMessage: 'Failed to download or install the update. Please try again.',
    errorDetails: 'Technical details',
    retry: 'Retry',
    noReleaseNotes: 'No release notes available'
  },
  explore: {
    tabs: {
      myAssistants: 'My Assistants',
      explore: 'Explore'
    },
    badge: {
      official: 'Official',
      featured: 'Featured'
    },
    card: {
      installs: '{count} installs',
      installsOne: '{count} install',
      installsFew: '{count} installs',
      installsMany: '{count} installs',
      byAuthor: 'by {author}',
      noDescription: 'Unknown author'
    },
    search: {
      placeholder: 'Search assistants...',
      noResults: 'No assistants found',
      noResultsHint: 'Try different keywords or browse all assistants'
    },
    sort: {
      newest: 'Newest',
      mostInstalled: 'Most installed',
      highestRated: 'Highest rated'
    },
    detail: {
      systemPrompt: 'System Prompt',
      expandPrompt: 'Show full prompt',
      collapsePrompt: 'Show less',
      updatedAt: 'Updated {time}',
      noPromptAvailable: 'No system prompt available'
    },
    error: {
      loadFailed: 'Couldn\'t load marketplace',
      retry: 'Retry'
    },
    empty: {
      title: 'No assistants yet',
      description: 'Check back later for new assistants to explore'
    }
  },
  install: {
    getAssistant: 'Get Assistant',
    confirmMessage: 'This will be added to your assistants. Continue?',
    confirm: 'Confirm',
    installing: 'Adding assistant...',
    successTitle: 'Installed!',
    successMessage: 'Assistant is ready to use',
    startConversation: 'Start Conversation',
    goToAssistants: 'Go to Assistants',
    alreadyInstalled: 'Already installed',
    startChatting: 'Start chatting',
    ownAssistantTooltip: 'You can\'t install your own assistant',
    noPublishedVersion: 'This assistant has no published version yet, so it can\'t be added. Look again once its author publishes one.',
    filter: {
      all: 'All',
      local: 'Local',
      marketplace: 'Marketplace'
    },
    badge: {
      subscribed: 'Subscribed',
      forked: 'Forked',
      updateAvailable: 'Update available'
    },
    update: {
      title: 'Update from v{oldVersion} to v{newVersion}',
      accept: 'Accept Update',
      notNow: 'Not now',
      updating: 'Updating...',
      success: 'Updated successfully',
      updateAll: 'Update All',
      updatingAll: 'Updating all...'
    },
    detach: {
      title: 'Detach from updates?',
      description: 'You\'ll keep the assistant but stop receiving updates from the author. You can edit the prompt freely.',
      confirm: 'Detach',
      success: 'Detached from updates'
    },
    uninstall: {
      title: 'Uninstall {name}?',
      description: 'This will remove the assistant. Your conversations will be kept.',
      confirm: 'Uninstall',
      uninstalling: 'Uninstalling...',
      success: 'Uninstalled'
    },
    origin: {
      fromMarketplace: 'From Marketplace',
      byAuthor: 'by {author}'
    },
    editability: {
      promptLocked: 'System prompt is managed by the author. Detach to edit freely.'
    },
    error: {
      retryButton: 'Try Again'
    }
  },
  publish: {
    tabs: {
      myPublished: 'My Published'
    },
    dialog: {
      title: 'Publish to Marketplace',
      nameLabel: 'Name',
      descriptionLabel: 'Description',
      systemPromptLabel: 'System Prompt',
      systemPromptReadOnly: 'System prompt will be submitted as-is for review',
      guidelines: 'I confirm this assistant follows the marketplace guidelines',
      publishButton: 'Publish',
      publishing: 'Publishing...',
      success: 'Assistant submitted for review!',
      noPromptHint: 'Add a system prompt before publishing'
    },
    status: {
      pendingReview: 'Pending Review',
      published: 'Published',
      rejected: 'Rejected',
      unpublished: 'Unpublished',
      suspended: 'Suspended'
    },
    card: {
      installs: '{count} installs',
      installsOne: '{count} install',
      installsFew: '{count} installs',
      installsMany: '{count} installs'
    },
    list: {
      emptyTitle: 'Share your assistants with the world',
      emptyDescription: 'Publish your first assistant to the marketplace and let others discover it',
      loading: 'Loading your published assistants...',
      errorLoading: 'Failed to load published assistants'
    },
    actions: {
      publish: 'Publish to Marketplace'
    },
    management: {
      title: 'Manage Published Assistant',
      subtitle: 'Edit metadata, update prompt, and manage listing status',
      metadataSection: 'Metadata',
      metadataDescription: 'Changes to name, description, and icon do not require re-review',
      promptSection: 'System Prompt',
      promptDescription: 'Editing the prompt creates a new version that requires AI review',
      currentPrompt: 'Current Published Prompt',
      pendingVersion: 'Prompt Update Under Review',
      pendingVersionHint: 'A new version of your prompt is currently being reviewed',
      viewPendingPrompt: 'View pending prompt',
      hidePendingPrompt: 'Hide pending prompt',
      versionHistory: 'Version History',
      rejectionReason: 'Rejection Reason',
      suspensionReason: 'Suspension Reason',
      editPrompt: 'Edit & Resubmit',
      editPromptConfirmTitle: 'Submit Updated Prompt?',
      editPromptConfirmDescription: 'This will create a new version and trigger AI review. The current published version remains active until approved.',
      unpublish: 'Unpublish',
      unpublishConfirmTitle: 'Unpublish this assistant?',
      unpublishConfirmDescription: 'Subscribers will be converted to independent copies. You can republish later.',
      unpublishing: 'Unpublishing...',
      unpublishSuccess: 'Assistant unpublished',
      republish: 'Republish',
      republishConfirmTitle: 'Republish this assistant?',
      republishConfirmDescription: 'This will submit the assistant for review again.',
      republishing: 'Republishing...',
      republishSuccess: 'Submitted for review',
      saveMetadata: 'Save Changes',
      savingMetadata: 'Saving...',
      metadataSaved: 'Metadata updated',
      reviewVerdict: {
        approved: 'Approved',
        rejected: 'Rejected',
        pending: 'Pending'
      }
    }
  },
  support: {
    title: 'Support Assistant',
    newConversation: 'New conversation',
    you: 'You',
    assistant: 'Support',
    emptyState: {
      title: 'How can we help?',
      hint: 'Ask a question or report an issue'
    },
    input: {
      placeholder: 'Ask a question or describe an issue...',
      send: 'Send'
    },
    errors: {
      unauthorized: 'Please sign in to use Support Assistant.',
      rateLimit: 'Too many requests. Please wait a moment and try again.',
      serverError: 'Something went wrong on our end. Please try again later.',
      network: 'Unable to connect. Please check your internet connection.'
    }
  },
  errors: {
    details: 'Details',
    offline: "Can't reach the server — check your connection",
    serverTrouble: 'The server has a problem — please try again later',
    refused: 'The server refused the request',
    interrupted: 'The answer was interrupted — please try again',
    answerTooSlow: 'The answer took too long and was stopped — please try again',
    serverSentTooMuch: 'The server sent more than the app accepts — a fault on its side',
    serverTooSlow: 'The server took too long to answer — try again',
    outcomeUnknown: 'The server did not confirm the request; it may have been carried out — check before you try again',
    accountMayExist: 'The account may have been created — try signing in with this address before you register again',
    signIn: 'Please sign in again',
    signInFirst: 'Please sign in first',
    rateLimit: 'Too many requests — wait a moment and try again',
    storage: "Your data couldn't be read or saved",
    keychainLocked: 'The system keychain is locked — unlock it to use the stored sign-in',
    keychainSilent: 'The system keychain did not answer — nobody is signed in until it does',
    configuration: 'A setting is missing or not valid',
    notFound: "It couldn't be found — it may have been removed",
    internal: 'Something went wrong — please try again',
    unknown: 'Something went wrong',
    notAnExport: 'This file is not a Lanternix export',
    unsendable: 'This text holds a character that can\'t be sent (a NUL character or a broken one)',
    unsendableLength: 'This text is too long to be sent: a message can hold at most {max} MB',
    tooLong: {
      name: "The assistant's name can be at most {max} bytes (accented and non-Latin letters take 2 or more)",
      description: 'The description can be at most {max} bytes (accented and non-Latin letters take 2 or more)',
      systemPrompt: 'The system prompt can be at most {max} bytes (accented and non-Latin letters take 2 or more)',
      title: 'The title can be at most {max} characters',
      message: 'The message can be at most {max} bytes (accented and non-Latin letters take 2 or more)',
      other: 'The text is too long (the limit is {max})'
    },
    empty: {
      name: "The assistant's name can't be empty",
      title: "The title can't be empty",
      message: "The message can't be empty",
      other: "The text can't be empty"
    }
  }
} as const satisfies TranslationTree;
