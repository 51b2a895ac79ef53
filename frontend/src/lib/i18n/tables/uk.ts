// Ukrainian texts of the interface. A key missing here is shown in English.

import type { TranslationShape } from '../types';
import type { en } from './en';

export const uk: TranslationShape<typeof en> = {
  app: {
    title: 'Lanternix'
  },
  chat: {
    placeholder: 'Введіть повідомлення...',
    send: 'Надіслати повідомлення',
    options: 'Параметри розмови',
    rename: 'Перейменувати',
    sending: 'Надсилання...',
    failed: 'Не надіслано',
    typing: 'Друкує...',
    you: 'Ви',
    assistant: 'Асистент',
    copy: 'Копіювати повідомлення',
    copied: 'Скопійовано!',
    toolFailed: {
      webSearch: 'Пошук в інтернеті не вдався',
      other: 'Збій інструмента: {tool}'
    }
  },
  settings: {
    tabs: {
      general: 'Загальні',
      appearance: 'Вигляд',
      about: 'Про програму'
    },
    header: {
      title: 'Налаштування',
      subtitle: 'Налаштуйте Lanternix під себе'
    },
    displayName: {
      title: 'Відображуване ім\'я',
      description: 'Ваше ім\'я використовуватиметься, щоб зробити відповіді ШІ особистішими.',
      label: 'Ваше ім\'я',
      placeholder: 'Введіть ваше ім\'я',
      hint: 'Так ШІ зможе звертатися до вас на ім\'я в розмовах.',
      saved: 'Відображуване ім\'я збережено',
      failed: 'Не вдалося зберегти відображуване ім\'я'
    },
    language: {
      title: 'Мова',
      description: 'Оберіть бажану мову застосунку',
      label: 'Мова інтерфейсу',
      changed: 'Мову змінено'
    },
    appearance: {
      title: 'Тема',
      description: 'Оберіть, який вигляд матиме застосунок',
      label: 'Вигляд',
      light: 'Світла',
      dark: 'Темна',
      system: 'Системна',
      autoHint: 'Тема автоматично відповідатиме налаштуванням системи',
      lightHint: 'Увімкнено світлу тему',
      darkHint: 'Увімкнено темну тему',
      accentColor: 'Акцентний колір',
      accentColorDescription: 'Оберіть акцентний колір для кнопок і виділень',
      colors: {
        slate: 'Графітовий',
        rose: 'Рожевий',
        blue: 'Синій',
        green: 'Зелений',
        orange: 'Помаранчевий',
        violet: 'Фіолетовий'
      }
    },
    about: {
      title: 'Про Lanternix',
      version: 'Версія',
      update: {
        title: 'Оновлення програми',
        description: 'Перевірити, чи доступна новіша версія Lanternix',
        checkButton: 'Перевірити оновлення',
        checking: 'Перевірка оновлень...',
        upToDate: 'У вас найновіша версія',
        updateAvailable: 'Доступне оновлення',
        error: 'Не вдалося перевірити оновлення. Перевірте підключення до інтернету й спробуйте ще раз.'
      }
    }
  },
  sidebar: {
    newChat: 'Новий чат',
    searchAssistants: 'Пошук асистентів...',
    quickChat: 'Швидкий чат',
    noAssistantsFound: 'Асистентів не знайдено',
    searchPlaceholder: 'Пошук асистентів і чатів',
    recent: 'Нещодавні',
    quickChats: 'Швидкі чати',
    assistants: 'Асистенти',
    noMatchingAssistants: 'Немає відповідних асистентів',
    noAssistants: 'Асистентів поки немає',
    moreAssistants: 'Усі асистенти в бібліотеці ({count})',
    noConversations: 'Розмов поки немає',
    assistantOptions: 'Параметри асистента',
    favorite: 'Додати в обране',
    unfavorite: 'Прибрати з обраного',
    noQuickChats: 'Швидких чатів поки немає',
    noQuickChatsDescription: 'Почніть розмову без вибору асистента, і вона з\'явиться тут.'
  },
  quickChats: {
    message: 'повідомлення',
    messages: 'повідомл.'
  },
  navigation: {
    assistants: 'Асистенти',
    settings: 'Налаштування',
    explore: 'Відкрити Marketplace',
    newAssistant: 'Новий асистент'
  },
  wizard: {
    title: 'Піпкін',
    emptyState: 'Запитайте Піпкіна, як налаштувати цього асистента',
    emptyStateHint: 'Питайте про інструкції, налаштування моделі чи будь-що, що хочете покращити',
    inputPlaceholder: 'Запитайте, як налаштувати цього асистента...',
    inputAriaLabel: 'Поле повідомлення майстра',
    send: 'Надіслати',
    sending: 'Надсилання повідомлення',
    you: 'Ви',
    assistant: 'Піпкін',
    typing: 'Друкує',
    userMessage: 'Ваше повідомлення',
    assistantMessage: 'Відповідь Піпкіна',
    messageList: 'Розмова з майстром',
    suggestions: 'Пропозиції',
    apply: 'Застосувати',
    applied: 'Застосовано',
    skipped: 'Пропущено',
    applyAll: 'Застосувати все',
    applySuggestion: 'Застосувати: {type}',
    clearHistory: 'Очистити розмову',
    confirmClear: 'Ви впевнені, що хочете очистити історію майстра?',
    clearConfirm: 'Очистити',
    notReadyTitle: 'Піпкін недоступний',
    notReadyHint: 'Сервіс ШІ ще не готовий. Спробуйте пізніше.',
    creation: {
      pipkinSubtitle: 'Створіть свого асистента в розмові з Піпкіним',
      advancedSubtitle: 'Налаштуйте параметри асистента',
      advancedTab: 'Розширений',
      pipkinThinking: 'Піпкін думає',
      startConversation: 'Почати розмову',
      createAnother: 'Створити ще одного',
      assistantReady: '{name} готовий!',
      inputPlaceholder: 'Опишіть свого асистента...',
      startOver: 'Почати спочатку',
      resetConfirmTitle: 'Почати спочатку?',
      resetConfirmMessage: 'Поточну розмову буде очищено, і все почнеться заново. Ваш прогрес буде втрачено.',
      resetConfirmButton: 'Так, почати спочатку',
      unavailableTitle: 'Створення асистента недоступне',
      unavailableMessage: 'Чат покрокового створення зараз не може розпочатися. Будь ласка, спробуйте пізніше.',
      errorTitle: 'Щось пішло не так',
      hints: {
        task: 'Допоможи мені створити асистента, який стисло переказує довгі документи...',
        persona: 'Мені потрібен доброзичливий наставник з письма, який дає конструктивні відгуки',
        expertise: 'Створи експерта у [вашій галузі], який зрозуміло пояснює складні теми',
        useButton: 'Використати'
      }
    }
  },
  assistants: {
    title: 'Асистенти',
    showMore: 'Показати ще (показано {shown} з {count})',
    newButton: 'Новий асистент',
    createButton: 'Новий асистент',
    emptyState: 'Асистентів поки немає',
    emptyStateHint: 'Створіть асистента, щоб поєднати промпт із налаштуваннями ШІ',
    loading: 'Завантаження асистентів...',
    resumeConversation: 'Продовжити розмову',
    newAssistantTitle: 'Новий асистент',
    metadataSection: 'Метадані',
    nameLabel: 'Назва',
    namePlaceholder: 'Введіть назву асистента...',
    descriptionLabel: 'Опис (необов\'язково)',
    descriptionPlaceholder: 'Необов\'язковий опис...',
    modelLabel: 'Модель',
    systemPromptLabel: 'Системний промпт (необов\'язково)',
    systemPromptPlaceholder: 'Замінити системний промпт...',
    systemPromptHint: 'Замінює системний промпт із пов\'язаного промпту',
    temperatureLabel: 'Температура (необов\'язково)',
    temperatureHint: 'Керує випадковістю: 0.0-0.7 точніше, 1.0-2.0 креативніше',
    maxTokensLabel: 'Макс. токенів (необов\'язково)',
    maxTokensHint: 'Максимальна кількість токенів у відповіді ШІ (256-16384)',
    maxTokensLargest: 'Найбільша відповідь моделі {model}: {count}. Більше значення використовується як ця межа.',
    deleteButton: 'Видалити',
    deleteConfirmTitle: 'Видалити асистента?',
    deleteConfirmMessage: 'Ви впевнені, що хочете видалити «{name}»? Цю дію неможливо скасувати.',
    deleteConfirmConversations: 'Його розмови залишаться доступними для читання, але будуть заблоковані: надсилати в них нові повідомлення буде неможливо.',
    advancedSettings: 'Розширені налаштування',
    new: {
      basicInfo: 'Основні відомості',
      basicInfoDesc: 'Дайте асистентові назву та опис',
      instructions: 'Інструкції',
      instructionsDesc: 'Визначте, як асистент має поводитися й відповідати',
      modelSettings: 'Налаштування моделі',
      modelSettingsDesc: 'Налаштуйте модель ШІ та її параметри'
    },
    detail: {
      subtitle: 'Редагування налаштувань асистента',
      save: 'Зберегти зміни',
      saving: 'Збереження...',
      loading: 'Завантаження асистента...',
      notFound: 'Асистента не знайдено',
      basicInfoDesc: 'Змініть назву та опис асистента'
    },
    form: {
      nameRequired: 'Вкажіть назву',
      model: 'Модель'
    },
    card: {
      startChat: 'Почати чат',
      edit: 'Редагувати асистента',
      delete: 'Видалити асистента'
    },
    library: {
      loadFailed: 'Не вдалося завантажити асистентів.',
      favoriteFailed: 'Не вдалося змінити обране: {error}',
      startChatFailed: 'Не вдалося почати чат: {error}',
      exportFailed: 'Не вдалося експортувати асистента: {error}',
      deleteFailed: 'Не вдалося видалити асистента: {error}',
      exported: 'Експортовано до {file}'
    },
    editor: {
      unsavedTitle: 'Вийти без збереження?',
      unsavedMessage: 'Зміни цього асистента не збережено, їх буде втрачено.',
      leave: 'Вийти',
      stay: 'Продовжити редагування'
    },
    limits: {
      tooLong: 'Довше допустимого на {count}',
      used: '{used}/{limit} байтів',
      usedChars: '{used}/{limit} символів',
      bytesHint: 'Рахується в байтах: латинська літера займає 1, літера кирилиці чи з діакритикою — 2 і більше, емодзі — 4'
    },
    contextInjection: {
      label: 'Автоматичне додавання контексту',
      helpTitle: 'Змінні контексту',
      helpDescription: 'Якщо увімкнено, ці змінні в системному промпті перед кожним повідомленням замінюються поточними значеннями:',
      vars: {
        currentDate: 'Сьогоднішня дата',
        currentTime: 'Поточний час',
        timezone: 'Ваш часовий пояс',
        language: 'Ваша мова',
        userName: 'Ваше відображуване ім\'я',
        assistantName: 'Назва цього асистента'
      }
    },
    webSearch: {
      label: 'Пошук в інтернеті',
      helpDescription: 'Дозволяє асистентові шукати в інтернеті актуальну інформацію під час відповіді.'
    },
    contextStrategy: {
      label: 'Керування контекстом',
      description: 'Як обробляти довгі розмови, що перевищують контекстне вікно моделі',
      strategy: {
        slidingWindow: 'Ковзне вікно (рекомендовано)',
        slidingWindowDesc: 'Зберігає нещодавні повідомлення, а старіші прибирає з контексту ШІ. Швидко й надійно.',
        aiSummarization: 'Підсумовування за допомогою ШІ',
        aiSummarizationDesc: 'Стисло підсумовує старіші повідомлення за допомогою ШІ. Краще зберігає контекст, але працює повільніше.',
        none: 'Немає',
        noneDesc: 'Без керування. Дуже довгі розмови можуть завершуватися помилкою.'
      }
    }
  },
  export: {
    exportThis: 'Експортувати цього асистента'
  },
  import: {
    button: 'Імпорт',
    title: 'Імпорт асистентів',
    selectFile: 'Виберіть файл .lanternix.yaml для імпорту',
    chooseFile: 'Вибрати файл',
    validating: 'Перевірка...',
    conflictsFound: 'Такі елементи вже існують:',
    assistantConflicts: 'Асистенти',
    promptConflicts: 'Промпти',
    flowConflicts: 'Сценарії',
    resolution: 'Як розв\'язати конфлікти?',
    skip: 'Пропустити наявні (залишити поточні)',
    rename: 'Перейменувати імпортовані (додати суфікс)',
    overwrite: 'Перезаписати наявні',
    import: 'Імпортувати',
    importing: 'Імпорт...',
    success: 'Імпорт успішно завершено',
    assistantsImported: 'Імпортовано асистентів',
    promptsImported: 'Імпортовано промптів',
    flowsImported: 'Імпортовано сценаріїв',
    skipped: 'Пропущено',
    renamedItems: 'Перейменовані елементи',
    failed: 'Не вдалося імпортувати файл:',
    partial: 'Імпорт завершено, але деякі елементи не імпортовано',
    nothingImported: 'Нічого не імпортовано',
    itemErrors: 'Ці елементи не вдалося імпортувати:',
    willRefuse: 'Ці елементи не буде імпортовано:',
    importRest: 'Усе інше буде імпортовано.',
    notes: 'Примітки:',
    item: '{kind} «{name}»:',
    kind: {
      prompt: 'Промпт',
      flow: 'Сценарій',
      assistant: 'Асистент'
    },
    reasons: {
      nameEmpty: 'Ім’я не вказано',
      nameTooLong: 'Ім’я довше за {max} символів',
      descriptionTooLong: 'Опис довший за {max} символів',
      systemPromptTooLong: 'Системний промпт довший за {max} символів',
      contentEmpty: 'В одній із версій немає тексту',
      contentTooLong: 'Одна з версій довша за {max} символів',
      noSteps: 'У сценарії немає кроків',
      tooManySteps: 'У сценарії більше ніж {max} кроків',
      temperature: 'Температура має бути від {min} до {max}',
      maxTokens: 'Максимум токенів має бути від {min} до {max}',
      duplicateVersion: 'Версія {number} трапляється більше одного разу',
      promptNotImported: 'Використовує промпт «{name}», який не імпортується',
      flowNotImported: 'Використовує сценарій «{name}», який не імпортується',
      noFreeName: 'Не вдалося дібрати вільне ім’я',
      noAssistant: 'Файл має містити одного асистента, але не містить жодного',
      noVersions: 'Промпт «{name}» не має версій; його буде імпортовано без них',
      otherVersion: 'Файл створено у версії формату {version}, тож він може імпортуватися не повністю',
      notNumber: 'Значення «{field}» у рядку {line}, стовпці {column} не є числом',
      numberTooLarge: 'Число в «{field}» у рядку {line}, стовпці {column} завелике',
      notWholeNumber: 'Значення «{field}» у рядку {line}, стовпці {column} не є цілим числом від 0 до 4294967295',
      notNumberInRange: 'Значення «{field}» у рядку {line}, стовпці {column} не є числом від {min} до {max}',
      notWholeNumberInRange: 'Значення «{field}» у рядку {line}, стовпці {column} не є цілим числом від {min} до {max}',
      notText: 'Значення «{field}» у рядку {line}, стовпці {column} не є текстом',
      notBoolean: 'Значення «{field}» у рядку {line}, стовпці {column} не є ні true, ні false',
      notList: 'Значення «{field}» у рядку {line}, стовпці {column} не є списком',
      notRecord: 'Запис «{field}» у рядку {line}, стовпці {column} не містить ключів і значень',
      missingKey: 'У записі в рядку {line}, стовпці {column} бракує «{field}»',
      badValue: 'Значення «{field}» у рядку {line}, стовпці {column} не можна використати'
    },
    effect: {
      skip: 'Наявні елементи буде пропущено: бібліотека збереже власні без змін.',
      rename: 'Наявні елементи буде імпортовано під новою назвою з доданим номером, наприклад «Назва (1)».',
      overwrite: 'Наявні елементи буде замінено елементами з файлу.',
      someRefused: 'Ті, що вище позначені як неімпортовані, залишаться в бібліотеці без змін.'
    },
    file: {
      syntax: 'Файл не є коректним YAML: помилка в рядку {line}, стовпці {column}',
      syntaxSomewhere: 'Файл не є коректним YAML',
      damaged: 'Файл є експортом Lanternix, але його не вдається прочитати в рядку {line}, стовпці {column}',
      damagedSomewhere: 'Файл є експортом Lanternix, але його не вдається прочитати',
      notTextNul: 'Цей файл не текстовий: у рядку {line}, стовпці {column} стоїть байт NUL',
      notTextControl: 'Цей файл не текстовий: у рядку {line}, стовпці {column} стоїть керівний символ',
      notTextEncoding: 'Цей файл не текстовий: байти в рядку {line}, стовпці {column} не є текстом UTF-8',
      tooLarge: 'Цей файл завеликий для імпорту: його розмір не може перевищувати {max} МБ'
    }
  },
  aiEnergy: {
    title: 'Енергія ШІ',
    description: 'Стежте за використанням ШІ та тим, наскільки ви близькі до лімітів.',
    levels: {
      low: 'Низький',
      medium: 'Середній',
      high: 'Добрий'
    },
    status: {
      low: 'Ви майже досягли ліміту',
      medium: 'Ви наближаєтеся до ліміту',
      high: 'У вас ще багато Енергії ШІ'
    },
    errors: {
      networkError: 'Не вдалося завантажити Енергію ШІ. Перевірте підключення до інтернету.',
      unauthorized: 'Увійдіть, щоб побачити свою Енергію ШІ.',
      notFound: 'Відомості про Енергію ШІ недоступні.',
      generic: 'Не вдалося завантажити Енергію ШІ. Спробуйте пізніше.'
    }
  },
  auth: {
    signIn: 'Увійти',
    signOut: 'Вийти',
    register: 'Створити акаунт',
    email: 'Ел. пошта',
    password: 'Пароль',
    confirmPassword: 'Підтвердіть пароль',
    name: 'Ім\'я (необов\'язково)',
    forgotPassword: 'Забули пароль?',
    forgotPasswordTitle: 'Скидання пароля',
    forgotPasswordDescription: 'Введіть адресу ел. пошти, і ми надішлемо вам посилання для скидання.',
    forgotPasswordSubmit: 'Надіслати посилання',
    forgotPasswordSuccess: 'Перевірте пошту: ми надіслали посилання для скидання пароля.',
    forgotPasswordBackToLogin: 'Повернутися до входу',
    noAccount: 'Немає акаунта?',
    hasAccount: 'Уже маєте акаунт?',
    profile: 'Профіль',
    viewProfile: 'Переглянути профіль',
    security: 'Безпека',
    changePassword: 'Змінити пароль',
    currentPassword: 'Поточний пароль',
    newPassword: 'Новий пароль',
    passwordRequirements: 'Щонайменше 8 символів, зокрема велика й мала літери та цифра',
    loginSuccess: 'Ви увійшли',
    logoutSuccess: 'Ви вийшли',
    registerSuccess: 'Акаунт створено',
    weakPassword: 'Пароль має містити щонайменше 8 символів, зокрема велику й малу літери та цифру',
    updateProfileSuccess: 'Профіль оновлено',
    updateProfileError: 'Не вдалося оновити профіль',
    changePasswordSuccess: 'Пароль змінено',
    changePasswordError: 'Не вдалося змінити пароль',
    passwordsMismatch: 'Паролі не збігаються',
    emailCannotChange: 'Адресу ел. пошти змінити не можна',
    guard: {
      signInRequired: 'Потрібно увійти',
      signInToAccess: 'Увійдіть, щоб отримати доступ до {feature}',
      signInButton: 'Увійти',
      conversations: 'розмов',
      assistants: 'асистентів',
      settings: 'налаштувань'
    },
    connection: {
      connecting: 'Підключення до сервера… Ваша бібліотека відкриється, щойно він відповість.',
      waiting: 'Очікування сервера…',
      unreachable: 'Не вдається зв’язатися із сервером. Повторна спроба відбудеться автоматично…',
      keychain: 'Системна в’язка ключів не видає збережений вхід: доти ніхто не увійшов. Повторна спроба відбудеться автоматично…',
      otherAccount: 'Увійти з іншим обліковим записом',
      offline: 'Робота офлайн: не вдається зв’язатися із сервером. Ваша бібліотека відкрита; те, що потребує сервера, не спрацює, доки він не відповість.'
    },
    keychain: {
      signInPending: 'Системна в\'язка ключів не відповіла: ви увійшли, і вхід буде збережено для наступного запуску, щойно вона відповість.',
      signOutPending: 'Системна в\'язка ключів не відповіла: ви вийшли, і збережений вхід буде видалено, щойно вона відповість. Доти він нікого не впустить.',
      signInLocked: 'Системна в’язка ключів заблокована: ви увійшли, і вхід буде збережено для наступного запуску, щойно її розблокують. Запуск до того нікого не впустить.',
      signOutLocked: 'Системна в’язка ключів заблокована: ви вийшли, і збережений вхід буде видалено, щойно її розблокують. Доти він нікого не впустить.'
    },
    errors: {
      invalidCredentials: 'Неправильна адреса ел. пошти або пароль',
      emailInUse: 'Ця адреса ел. пошти вже зареєстрована',
      networkError: 'Немає з\'єднання. Перевірте підключення до інтернету.',
      sessionExpired: 'Термін дії сеансу минув. Увійдіть знову.',
      accountSuspended: 'Ваш акаунт призупинено. Зверніться до служби підтримки.',
      sessionRevoked: 'Ваш вхід було відкликано. Увійдіть знову.',
      signInRefused: 'Сервер більше не приймає ваш вхід. Увійдіть знову.',
      weakPassword: 'Пароль надто слабкий. Використовуйте щонайменше 8 символів, зокрема великі й малі літери та цифри.',
      invalidEmail: 'Введіть правильну адресу ел. пошти',
      generic: 'Сталася помилка. Спробуйте ще раз.',
      forgotPasswordFailed: 'Не вдалося надіслати лист для скидання. Спробуйте ще раз.'
    }
  },
  common: {
    dismiss: 'Закрити',
    cancel: 'Скасувати',
    save: 'Зберегти',
    saving: 'Збереження...',
    delete: 'Видалити',
    close: 'Закрити',
    retry: 'Повторити'
  },
  a11y: {
    messageInput: 'Поле введення повідомлення',
    userMessage: 'Повідомлення користувача',
    assistantMessage: 'Повідомлення асистента'
  },
  conversations: {
    loadingConversation: 'Завантаження розмови...',
    conversationNotFound: 'Розмову не знайдено',
    failedToLoad: 'Не вдалося завантажити розмову',
    backToConversations: 'Назад до розмов',
    noMessagesYet: 'Повідомлень поки немає. Почніть розмову!',
    failedToSend: 'Не вдалося надіслати повідомлення',
    failedToDelete: 'Не вдалося видалити розмову',
    failedToRename: 'Не вдалося перейменувати розмову',
    lockedDefault: 'Ця розмова заблокована й не приймає нових повідомлень.',
    newConversation: 'Нова розмова',
    delete: {
      title: 'Видалити розмову',
      description: 'Ви впевнені, що хочете видалити «{title}»? Цю дію неможливо скасувати.',
      deleting: 'Видалення...'
    },
    rename: {
      title: 'Перейменувати розмову',
      description: 'Введіть нову назву цієї розмови.',
      titleLabel: 'Назва',
      titlePlaceholder: 'Введіть назву розмови',
      saving: 'Збереження...'
    }
  },
  time: {
    justNow: 'Щойно',
    minutesAgo: '{minutes} хв тому',
    hoursAgo: '{hours} год тому',
    daysAgo: '{days} дн. тому'
  },
  update: {
    title: 'Доступне оновлення',
    description: 'Доступна нова версія Lanternix',
    newVersion: 'Нова версія',
    whatsNew: 'Що нового',
    updateNow: 'Оновити зараз',
    remindLater: 'Нагадати пізніше',
    downloading: 'Завантаження оновлення...',
    installing: 'Встановлення...',
    preparingInstall: 'Підготовка до встановлення оновлення',
    progress: 'Завантажено {downloaded} з {total}',
    error: 'Не вдалося оновити',
    errorMessage: 'Не вдалося завантажити або встановити оновлення. Спробуйте ще раз.',
    errorDetails: 'Технічні подробиці',
    retry: 'Повторити',
    noReleaseNotes: 'Опис випуску відсутній'
  },
  explore: {
    tabs: {
      myAssistants: 'Мої асистенти',
      explore: 'Огляд'
    },
    badge: {
      official: 'Офіційний',
      featured: 'Рекомендований'
    },
    card: {
      installs: '{count} встановлення',
      installsOne: '{count} встановлення',
      installsFew: '{count} встановлення',
      installsMany: '{count} встановлень',
      byAuthor: 'автор: {author}',
      noDescription: 'Невідомий автор'
    },
    search: {
      placeholder: 'Пошук асистентів...',
      noResults: 'Асистентів не знайдено',
      noResultsHint: 'Спробуйте інші ключові слова або перегляньте всіх асистентів'
    },
    sort: {
      newest: 'Найновіші',
      mostInstalled: 'Найпопулярніші',
      highestRated: 'З найвищим рейтингом'
    },
    detail: {
      systemPrompt: 'Системний промпт',
      expandPrompt: 'Показати весь промпт',
      collapsePrompt: 'Згорнути',
      updatedAt: 'Оновлено {time}',
      noPromptAvailable: 'Системний промпт відсутній'
    },
    error: {
      loadFailed: 'Не вдалося завантажити Marketplace',
      retry: 'Повторити'
    },
    empty: {
      title: 'Асистентів поки немає',
      description: 'Загляньте пізніше — тут з\'являться нові асистенти'
    }
  },
  install: {
    getAssistant: 'Отримати асистента',
    confirmMessage: 'Асистента буде додано до ваших асистентів. Продовжити?',
    confirm: 'Підтвердити',
    installing: 'Додавання асистента...',
    successTitle: 'Встановлено!',
    successMessage: 'Асистент готовий до роботи',
    startConversation: 'Почати розмову',
    goToAssistants: 'До асистентів',
    alreadyInstalled: 'Уже встановлено',
    startChatting: 'Почати спілкування',
    ownAssistantTooltip: 'Не можна встановити власного асистента',
    noPublishedVersion: 'Цей асистент ще не має опублікованої версії, тому його не можна додати. Загляньте пізніше, коли автор її опублікує.',
    filter: {
      all: 'Усі',
      local: 'Локальні',
      marketplace: 'Marketplace'
    },
    badge: {
      subscribed: 'Підписка',
      forked: 'Копія',
      updateAvailable: 'Доступне оновлення'
    },
    update: {
      title: 'Оновлення з v{oldVersion} до v{newVersion}',
      accept: 'Прийняти оновлення',
      notNow: 'Не зараз',
      updating: 'Оновлення...',
      success: 'Оновлено',
      updateAll: 'Оновити все',
      updatingAll: 'Оновлення всіх...'
    },
    detach: {
      title: 'Відмовитися від оновлень?',
      description: 'Асистент залишиться у вас, але більше не отримуватиме оновлень від автора. Ви зможете вільно редагувати промпт.',
      confirm: 'Від\'єднати',
      success: 'Від’єднано від оновлень'
    },
    uninstall: {
      title: 'Видалити {name}?',
      description: 'Асистента буде видалено. Ваші розмови збережуться.',
      confirm: 'Видалити',
      uninstalling: 'Видалення...',
      success: 'Видалено'
    },
    origin: {
      fromMarketplace: 'З Marketplace',
      byAuthor: 'автор: {author}'
    },
    editability: {
      promptLocked: 'Системним промптом керує автор. Від\'єднайте асистента, щоб вільно його редагувати.'
    },
    error: {
      retryButton: 'Спробувати ще раз'
    }
  },
  publish: {
    tabs: {
      myPublished: 'Мої публікації'
    },
    dialog: {
      title: 'Опублікувати в Marketplace',
      nameLabel: 'Назва',
      descriptionLabel: 'Опис',
      systemPromptLabel: 'Системний промпт',
      systemPromptReadOnly: 'Системний промпт буде надіслано на перевірку без змін',
      guidelines: 'Я підтверджую, що цей асистент відповідає правилам Marketplace',
      publishButton: 'Опублікувати',
      publishing: 'Публікація...',
      success: 'Асистента надіслано на перевірку!',
      noPromptHint: 'Перед публікацією додайте системний промпт'
    },
    status: {
      pendingReview: 'На перевірці',
      published: 'Опубліковано',
      rejected: 'Відхилено',
      unpublished: 'Знято з публікації',
      suspended: 'Призупинено'
    },
    card: {
      installs: '{count} встановлення',
      installsOne: '{count} встановлення',
      installsFew: '{count} встановлення',
      installsMany: '{count} встановлень'
    },
    list: {
      emptyTitle: 'Поділіться своїми асистентами зі світом',
      emptyDescription: 'Опублікуйте свого першого асистента в Marketplace, щоб інші могли його знайти',
      loading: 'Завантаження опублікованих асистентів...',
      errorLoading: 'Не вдалося завантажити опублікованих асистентів'
    },
    actions: {
      publish: 'Опублікувати в Marketplace'
    },
    management: {
      title: 'Керування опублікованим асистентом',
      subtitle: 'Редагуйте метадані, оновлюйте промпт і керуйте статусом публікації',
      metadataSection: 'Метадані',
      metadataDescription: 'Зміна назви, опису та значка не потребує повторної перевірки',
      promptSection: 'Системний промпт',
      promptDescription: 'Зміна промпту створює нову версію, яку має перевірити ШІ',
      currentPrompt: 'Поточний опублікований промпт',
      pendingVersion: 'Оновлення промпту на перевірці',
      pendingVersionHint: 'Нова версія вашого промпту зараз проходить перевірку',
      viewPendingPrompt: 'Показати промпт на перевірці',
      hidePendingPrompt: 'Сховати промпт на перевірці',
      versionHistory: 'Історія версій',
      rejectionReason: 'Причина відхилення',
      suspensionReason: 'Причина призупинення',
      editPrompt: 'Змінити й надіслати знову',
      editPromptConfirmTitle: 'Надіслати оновлений промпт?',
      editPromptConfirmDescription: 'Буде створено нову версію й запущено перевірку ШІ. Поточна опублікована версія залишиться активною до схвалення.',
      unpublish: 'Зняти з публікації',
      unpublishConfirmTitle: 'Зняти цього асистента з публікації?',
      unpublishConfirmDescription: 'Підписники отримають незалежні копії. Ви зможете опублікувати асистента знову пізніше.',
      unpublishing: 'Зняття з публікації...',
      unpublishSuccess: 'Асистента знято з публікації',
      republish: 'Опублікувати знову',
      republishConfirmTitle: 'Опублікувати цього асистента знову?',
      republishConfirmDescription: 'Асистента буде знову надіслано на перевірку.',
      republishing: 'Повторна публікація...',
      republishSuccess: 'Надіслано на перевірку',
      saveMetadata: 'Зберегти зміни',
      savingMetadata: 'Збереження...',
      metadataSaved: 'Метадані оновлено',
      reviewVerdict: {
        approved: 'Схвалено',
        rejected: 'Відхилено',
        pending: 'Очікує'
      }
    }
  },
  support: {
    title: 'Асистент підтримки',
    newConversation: 'Нова розмова',
    you: 'Ви',
    assistant: 'Підтримка',
    emptyState: {
      title: 'Чим ми можемо допомогти?',
      hint: 'Поставте запитання або повідомте про проблему'
    },
    input: {
      placeholder: 'Поставте запитання або опишіть проблему...',
      send: 'Надіслати'
    },
    errors: {
      unauthorized: 'Увійдіть, щоб користуватися асистентом підтримки.',
      rateLimit: 'Забагато запитів. Зачекайте трохи й спробуйте ще раз.',
      serverError: 'На нашому боці щось пішло не так. Спробуйте пізніше.',
      network: 'Немає з\'єднання. Перевірте підключення до інтернету.'
    }
  },
  errors: {
    details: 'Подробиці',
    offline: 'Не вдається зв’язатися із сервером — перевірте з’єднання',
    serverTrouble: 'На сервері проблема — спробуйте пізніше',
    refused: 'Сервер відхилив запит',
    interrupted: 'Відповідь перервалася — спробуйте ще раз',
    answerTooSlow: 'Відповідь тривала надто довго й була зупинена — спробуйте ще раз',
    serverSentTooMuch: 'Сервер надіслав більше, ніж приймає застосунок, — це помилка на його боці',
    serverTooSlow: 'Сервер надто довго не відповідав — спробуйте ще раз',
    outcomeUnknown: 'Сервер не підтвердив запит; можливо, його виконано — перевірте, перш ніж повторювати',
    accountMayExist: 'Можливо, обліковий запис уже створено — спробуйте увійти з цією адресою, перш ніж реєструватися знову',
    signIn: 'Будь ласка, увійдіть знову',
    signInFirst: 'Спершу увійдіть',
    rateLimit: 'Забагато запитів — зачекайте трохи й повторіть',
    storage: 'Не вдалося прочитати або зберегти дані',
    keychainLocked: 'Системна в’язка ключів заблокована — розблокуйте її, щоб скористатися збереженим входом',
    keychainSilent: 'Системна в’язка ключів не відповіла — доти ніхто не увійшов',
    configuration: 'Налаштування відсутнє або неправильне',
    notFound: 'Не знайдено — можливо, це було видалено',
    internal: 'Щось пішло не так — спробуйте ще раз',
    unknown: 'Щось пішло не так',
    notAnExport: 'Цей файл не є експортом Lanternix',
    unsendable: 'Цей текст містить символ, який не можна надіслати (символ NUL або пошкоджений символ)',
    unsendableLength: 'Цей текст задовгий для надсилання: повідомлення може містити щонайбільше {max} МБ',
    tooLong: {
      name: 'Ім’я асистента може займати щонайбільше {max} байтів (літери кирилиці та з діакритикою займають 2 і більше)',
      description: 'Опис може займати щонайбільше {max} байтів (літери кирилиці та з діакритикою займають 2 і більше)',
      systemPrompt: 'Системний промпт може займати щонайбільше {max} байтів (літери кирилиці та з діакритикою займають 2 і більше)',
      title: 'Назва може містити щонайбільше {max} символів',
      message: 'Повідомлення може займати щонайбільше {max} байтів (літери кирилиці та з діакритикою займають 2 і більше)',
      other: 'Текст задовгий (межа — {max})'
    },
    empty: {
      name: 'Ім’я асистента не може бути порожнім',
      title: 'Назва не може бути порожньою',
      message: 'Повідомлення не може бути порожнім',
      other: 'Текст не може бути порожнім'
    }
  }
};
