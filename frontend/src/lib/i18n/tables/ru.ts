// Russian texts of the interface. A key missing here is shown in English.

import type { TranslationShape } from '../types';
import type { en } from './en';

export const ru: TranslationShape<typeof en> = {
  app: {
    title: 'Lanternix'
  },
  chat: {
    placeholder: 'Введите сообщение...',
    send: 'Отправить сообщение',
    options: 'Параметры беседы',
    rename: 'Переименовать',
    sending: 'Отправка...',
    failed: 'Не отправлено',
    typing: 'Печатает...',
    you: 'Вы',
    assistant: 'Ассистент',
    copy: 'Копировать сообщение',
    copied: 'Скопировано!',
    toolFailed: {
      webSearch: 'Веб-поиск не удался',
      other: 'Сбой инструмента: {tool}'
    }
  },
  settings: {
    tabs: {
      general: 'Общие',
      appearance: 'Оформление',
      about: 'О программе'
    },
    header: {
      title: 'Настройки',
      subtitle: 'Настройте Lanternix под себя'
    },
    displayName: {
      title: 'Отображаемое имя',
      description: 'Ваше имя будет использоваться, чтобы сделать ответы ИИ более личными.',
      label: 'Ваше имя',
      placeholder: 'Введите ваше имя',
      hint: 'Так ИИ сможет обращаться к вам по имени в беседах.',
      saved: 'Отображаемое имя сохранено',
      failed: 'Не удалось сохранить отображаемое имя'
    },
    language: {
      title: 'Язык',
      description: 'Выберите предпочитаемый язык приложения',
      label: 'Язык интерфейса',
      changed: 'Язык изменён'
    },
    appearance: {
      title: 'Тема',
      description: 'Выберите, как выглядит приложение',
      label: 'Оформление',
      light: 'Светлая',
      dark: 'Тёмная',
      system: 'Системная',
      autoHint: 'Тема будет автоматически следовать настройкам системы',
      lightHint: 'Включена светлая тема',
      darkHint: 'Включена тёмная тема',
      accentColor: 'Акцентный цвет',
      accentColorDescription: 'Выберите акцентный цвет для кнопок и выделений',
      colors: {
        slate: 'Графитовый',
        rose: 'Розовый',
        blue: 'Синий',
        green: 'Зелёный',
        orange: 'Оранжевый',
        violet: 'Фиолетовый'
      }
    },
    about: {
      title: 'О Lanternix',
      version: 'Версия',
      update: {
        title: 'Обновление программы',
        description: 'Проверить, доступна ли новая версия Lanternix',
        checkButton: 'Проверить обновления',
        checking: 'Проверка обновлений...',
        upToDate: 'У вас последняя версия',
        updateAvailable: 'Доступно обновление',
        error: 'Не удалось проверить обновления. Проверьте подключение к интернету и попробуйте снова.'
      }
    }
  },
  sidebar: {
    newChat: 'Новый чат',
    searchAssistants: 'Поиск ассистентов...',
    quickChat: 'Быстрый чат',
    noAssistantsFound: 'Ассистенты не найдены',
    searchPlaceholder: 'Поиск: ассистенты, чаты',
    recent: 'Недавние',
    quickChats: 'Быстрые чаты',
    assistants: 'Ассистенты',
    noMatchingAssistants: 'Нет подходящих ассистентов',
    noAssistants: 'Ассистентов пока нет',
    moreAssistants: 'Все ассистенты в библиотеке ({count})',
    noConversations: 'Бесед пока нет',
    assistantOptions: 'Параметры ассистента',
    favorite: 'В избранное',
    unfavorite: 'Убрать из избранного',
    noQuickChats: 'Быстрых чатов пока нет',
    noQuickChatsDescription: 'Начните беседу без выбора ассистента, и она появится здесь.'
  },
  quickChats: {
    message: 'сообщение',
    messages: 'сообщ.'
  },
  navigation: {
    assistants: 'Ассистенты',
    settings: 'Настройки',
    explore: 'Открыть Marketplace',
    newAssistant: 'Новый ассистент'
  },
  wizard: {
    title: 'Пипкин',
    emptyState: 'Спросите Пипкина, как настроить этого ассистента',
    emptyStateHint: 'Спрашивайте об инструкциях, настройках модели или обо всём, что хотите улучшить',
    inputPlaceholder: 'Спросите, как настроить этого ассистента...',
    inputAriaLabel: 'Поле сообщения мастера',
    send: 'Отправить',
    sending: 'Отправка сообщения',
    you: 'Вы',
    assistant: 'Пипкин',
    typing: 'Печатает',
    userMessage: 'Ваше сообщение',
    assistantMessage: 'Ответ Пипкина',
    messageList: 'Беседа с мастером',
    suggestions: 'Предложения',
    apply: 'Применить',
    applied: 'Применено',
    skipped: 'Пропущено',
    applyAll: 'Применить все',
    applySuggestion: 'Применить: {type}',
    clearHistory: 'Очистить беседу',
    confirmClear: 'Вы уверены, что хотите очистить историю мастера?',
    clearConfirm: 'Очистить',
    notReadyTitle: 'Пипкин недоступен',
    notReadyHint: 'Сервис ИИ ещё не готов. Попробуйте позже.',
    creation: {
      pipkinSubtitle: 'Создайте своего ассистента в беседе с Пипкиным',
      advancedSubtitle: 'Настройте параметры ассистента',
      advancedTab: 'Расширенный',
      pipkinThinking: 'Пипкин думает',
      startConversation: 'Начать беседу',
      createAnother: 'Создать ещё',
      assistantReady: '{name} готов!',
      inputPlaceholder: 'Опишите своего ассистента...',
      startOver: 'Начать заново',
      resetConfirmTitle: 'Начать заново?',
      resetConfirmMessage: 'Текущая беседа будет очищена, и всё начнётся с начала. Ваш прогресс будет потерян.',
      resetConfirmButton: 'Да, начать заново',
      unavailableTitle: 'Создание ассистента недоступно',
      unavailableMessage: 'Чат пошагового создания сейчас не может начаться. Пожалуйста, попробуйте позже.',
      errorTitle: 'Что-то пошло не так',
      hints: {
        task: 'Помоги мне создать ассистента, который кратко пересказывает длинные документы...',
        persona: 'Мне нужен дружелюбный наставник по письму, который даёт конструктивные отзывы',
        expertise: 'Создай эксперта в [вашей области], который понятно объясняет сложные темы',
        useButton: 'Использовать'
      }
    }
  },
  assistants: {
    title: 'Ассистенты',
    showMore: 'Показать ещё (показано {shown} из {count})',
    newButton: 'Новый ассистент',
    createButton: 'Новый ассистент',
    emptyState: 'Ассистентов пока нет',
    emptyStateHint: 'Создайте ассистента, чтобы объединить промпт с настройками ИИ',
    loading: 'Загрузка ассистентов...',
    resumeConversation: 'Продолжить беседу',
    newAssistantTitle: 'Новый ассистент',
    metadataSection: 'Метаданные',
    nameLabel: 'Название',
    namePlaceholder: 'Введите название ассистента...',
    descriptionLabel: 'Описание (необязательно)',
    descriptionPlaceholder: 'Необязательное описание...',
    modelLabel: 'Модель',
    systemPromptLabel: 'Системный промпт (необязательно)',
    systemPromptPlaceholder: 'Заменить системный промпт...',
    systemPromptHint: 'Заменяет системный промпт из связанного промпта',
    temperatureLabel: 'Температура (необязательно)',
    temperatureHint: 'Управляет случайностью: 0.0-0.7 точнее, 1.0-2.0 креативнее',
    maxTokensLabel: 'Макс. токенов (необязательно)',
    maxTokensHint: 'Максимальное число токенов в ответе ИИ (256-16384)',
    maxTokensLargest: 'Наибольший ответ модели {model}: {count}. Большее значение используется как эта граница.',
    deleteButton: 'Удалить',
    deleteConfirmTitle: 'Удалить ассистента?',
    deleteConfirmMessage: 'Вы уверены, что хотите удалить «{name}»? Это действие нельзя отменить.',
    deleteConfirmConversations: 'Его беседы останутся доступны для чтения, но будут заблокированы: отправлять в них новые сообщения будет нельзя.',
    advancedSettings: 'Расширенные настройки',
    new: {
      basicInfo: 'Основные сведения',
      basicInfoDesc: 'Задайте ассистенту название и описание',
      instructions: 'Инструкции',
      instructionsDesc: 'Определите, как ассистент должен вести себя и отвечать',
      modelSettings: 'Настройки модели',
      modelSettingsDesc: 'Настройте модель ИИ и её параметры'
    },
    detail: {
      subtitle: 'Изменение настроек ассистента',
      save: 'Сохранить изменения',
      saving: 'Сохранение...',
      loading: 'Загрузка ассистента...',
      notFound: 'Ассистент не найден',
      basicInfoDesc: 'Измените название и описание ассистента'
    },
    form: {
      nameRequired: 'Укажите название',
      model: 'Модель'
    },
    card: {
      startChat: 'Начать чат',
      edit: 'Изменить ассистента',
      delete: 'Удалить ассистента'
    },
    library: {
      loadFailed: 'Не удалось загрузить ассистентов.',
      favoriteFailed: 'Не удалось изменить избранное: {error}',
      startChatFailed: 'Не удалось начать чат: {error}',
      exportFailed: 'Не удалось экспортировать ассистента: {error}',
      deleteFailed: 'Не удалось удалить ассистента: {error}',
      exported: 'Экспортировано в {file}'
    },
    editor: {
      unsavedTitle: 'Выйти без сохранения?',
      unsavedMessage: 'Изменения этого ассистента не сохранены и будут потеряны.',
      leave: 'Выйти',
      stay: 'Продолжить редактирование'
    },
    limits: {
      tooLong: 'Длиннее допустимого на {count}',
      used: '{used}/{limit} байт',
      usedChars: '{used}/{limit} символов',
      bytesHint: 'Считается в байтах: латинская буква занимает 1, буква кириллицы или с диакритикой — 2 и больше, эмодзи — 4'
    },
    contextInjection: {
      label: 'Автоматическая подстановка контекста',
      helpTitle: 'Переменные контекста',
      helpDescription: 'Если включено, эти переменные в системном промпте перед каждым сообщением заменяются текущими значениями:',
      vars: {
        currentDate: 'Сегодняшняя дата',
        currentTime: 'Текущее время',
        timezone: 'Ваш часовой пояс',
        language: 'Ваш язык',
        userName: 'Ваше отображаемое имя',
        assistantName: 'Название этого ассистента'
      }
    },
    webSearch: {
      label: 'Поиск в интернете',
      helpDescription: 'Позволяет ассистенту искать в интернете актуальную информацию во время ответа.'
    },
    contextStrategy: {
      label: 'Управление контекстом',
      description: 'Как обрабатывать длинные беседы, которые превышают контекстное окно модели',
      strategy: {
        slidingWindow: 'Скользящее окно (рекомендуется)',
        slidingWindowDesc: 'Сохраняет недавние сообщения, а старые убирает из контекста ИИ. Быстро и надёжно.',
        aiSummarization: 'Сводка с помощью ИИ',
        aiSummarizationDesc: 'Кратко пересказывает старые сообщения с помощью ИИ. Лучше сохраняет контекст, но работает медленнее.',
        none: 'Нет',
        noneDesc: 'Без управления. Очень длинные беседы могут завершаться ошибкой.'
      }
    }
  },
  export: {
    exportThis: 'Экспортировать этого ассистента'
  },
  import: {
    button: 'Импорт',
    title: 'Импорт ассистентов',
    selectFile: 'Выберите файл .lanternix.yaml для импорта',
    chooseFile: 'Выбрать файл',
    validating: 'Проверка...',
    conflictsFound: 'Следующие элементы уже существуют:',
    assistantConflicts: 'Ассистенты',
    promptConflicts: 'Промпты',
    flowConflicts: 'Сценарии',
    resolution: 'Как разрешить конфликты?',
    skip: 'Пропустить существующие (оставить текущие)',
    rename: 'Переименовать импортируемые (добавить суффикс)',
    overwrite: 'Перезаписать существующие',
    import: 'Импортировать',
    importing: 'Импорт...',
    success: 'Импорт успешно завершён',
    assistantsImported: 'Импортировано ассистентов',
    promptsImported: 'Импортировано промптов',
    flowsImported: 'Импортировано сценариев',
    skipped: 'Пропущено',
    renamedItems: 'Переименованные элементы',
    failed: 'Не удалось импортировать файл:',
    partial: 'Импорт завершён, но некоторые элементы не импортированы',
    nothingImported: 'Ничего не импортировано',
    itemErrors: 'Эти элементы не удалось импортировать:',
    willRefuse: 'Эти элементы не будут импортированы:',
    importRest: 'Всё остальное будет импортировано.',
    notes: 'Примечания:',
    item: '{kind} «{name}»:',
    kind: {
      prompt: 'Промпт',
      flow: 'Сценарий',
      assistant: 'Ассистент'
    },
    reasons: {
      nameEmpty: 'Имя не указано',
      nameTooLong: 'Имя длиннее {max} символов',
      descriptionTooLong: 'Описание длиннее {max} символов',
      systemPromptTooLong: 'Системный промпт длиннее {max} символов',
      contentEmpty: 'В одной из версий нет текста',
      contentTooLong: 'Одна из версий длиннее {max} символов',
      noSteps: 'В сценарии нет шагов',
      tooManySteps: 'В сценарии больше {max} шагов',
      temperature: 'Температура должна быть от {min} до {max}',
      maxTokens: 'Максимум токенов должен быть от {min} до {max}',
      duplicateVersion: 'Версия {number} встречается больше одного раза',
      promptNotImported: 'Использует промпт «{name}», который не импортируется',
      flowNotImported: 'Использует сценарий «{name}», который не импортируется',
      noFreeName: 'Не удалось подобрать свободное имя',
      noAssistant: 'Файл должен содержать одного ассистента, но не содержит ни одного',
      noVersions: 'У промпта «{name}» нет версий; он будет импортирован без них',
      otherVersion: 'Файл создан в версии формата {version} и может импортироваться не полностью',
      notNumber: 'Значение «{field}» в строке {line}, столбце {column} не является числом',
      numberTooLarge: 'Число в «{field}» в строке {line}, столбце {column} слишком велико',
      notWholeNumber: 'Значение «{field}» в строке {line}, столбце {column} не является целым числом от 0 до 4294967295',
      notNumberInRange: 'Значение «{field}» в строке {line}, столбце {column} не является числом от {min} до {max}',
      notWholeNumberInRange: 'Значение «{field}» в строке {line}, столбце {column} не является целым числом от {min} до {max}',
      notText: 'Значение «{field}» в строке {line}, столбце {column} не является текстом',
      notBoolean: 'Значение «{field}» в строке {line}, столбце {column} не равно ни true, ни false',
      notList: 'Значение «{field}» в строке {line}, столбце {column} не является списком',
      notRecord: 'Запись «{field}» в строке {line}, столбце {column} не содержит ключей и значений',
      missingKey: 'В записи в строке {line}, столбце {column} нет «{field}»',
      badValue: 'Значение «{field}» в строке {line}, столбце {column} нельзя использовать'
    },
    effect: {
      skip: 'Уже существующие элементы будут пропущены: в библиотеке останутся её собственные, без изменений.',
      rename: 'Уже существующие элементы будут импортированы под новым именем с добавленным номером, например «Имя (1)».',
      overwrite: 'Уже существующие элементы будут заменены элементами из файла.',
      someRefused: 'Перечисленные выше как неимпортируемые останутся в библиотеке без изменений.'
    },
    file: {
      syntax: 'Файл не является корректным YAML: ошибка в строке {line}, столбце {column}',
      syntaxSomewhere: 'Файл не является корректным YAML',
      damaged: 'Файл является экспортом Lanternix, но его не удаётся прочитать в строке {line}, столбце {column}',
      damagedSomewhere: 'Файл является экспортом Lanternix, но его не удаётся прочитать',
      notTextNul: 'Этот файл не текстовый: в строке {line}, столбце {column} стоит байт NUL',
      notTextControl: 'Этот файл не текстовый: в строке {line}, столбце {column} стоит управляющий символ',
      notTextEncoding: 'Этот файл не текстовый: байты в строке {line}, столбце {column} не являются текстом UTF-8',
      tooLarge: 'Этот файл слишком большой для импорта: его размер не может превышать {max} МБ'
    }
  },
  aiEnergy: {
    title: 'Энергия ИИ',
    description: 'Следите за использованием ИИ и тем, насколько вы близки к лимитам.',
    levels: {
      low: 'Низкий',
      medium: 'Средний',
      high: 'Хороший'
    },
    status: {
      low: 'Вы почти достигли лимита',
      medium: 'Вы приближаетесь к лимиту',
      high: 'У вас ещё много Энергии ИИ'
    },
    errors: {
      networkError: 'Не удалось загрузить Энергию ИИ. Проверьте подключение к интернету.',
      unauthorized: 'Войдите, чтобы увидеть свою Энергию ИИ.',
      notFound: 'Сведения об Энергии ИИ недоступны.',
      generic: 'Не удалось загрузить Энергию ИИ. Попробуйте позже.'
    }
  },
  auth: {
    signIn: 'Войти',
    signOut: 'Выйти',
    register: 'Создать аккаунт',
    email: 'Эл. почта',
    password: 'Пароль',
    confirmPassword: 'Подтвердите пароль',
    name: 'Имя (необязательно)',
    forgotPassword: 'Забыли пароль?',
    forgotPasswordTitle: 'Сброс пароля',
    forgotPasswordDescription: 'Введите адрес эл. почты, и мы отправим вам ссылку для сброса.',
    forgotPasswordSubmit: 'Отправить ссылку',
    forgotPasswordSuccess: 'Проверьте почту: мы отправили ссылку для сброса пароля.',
    forgotPasswordBackToLogin: 'Вернуться ко входу',
    noAccount: 'Нет аккаунта?',
    hasAccount: 'Уже есть аккаунт?',
    profile: 'Профиль',
    viewProfile: 'Открыть профиль',
    security: 'Безопасность',
    changePassword: 'Сменить пароль',
    currentPassword: 'Текущий пароль',
    newPassword: 'Новый пароль',
    passwordRequirements: 'Не менее 8 символов, включая заглавную и строчную буквы и цифру',
    loginSuccess: 'Вы вошли в систему',
    logoutSuccess: 'Вы вышли из системы',
    registerSuccess: 'Аккаунт создан',
    weakPassword: 'Пароль должен содержать не менее 8 символов, включая заглавную и строчную буквы и цифру',
    updateProfileSuccess: 'Профиль обновлён',
    updateProfileError: 'Не удалось обновить профиль',
    changePasswordSuccess: 'Пароль изменён',
    changePasswordError: 'Не удалось сменить пароль',
    passwordsMismatch: 'Пароли не совпадают',
    emailCannotChange: 'Адрес эл. почты нельзя изменить',
    guard: {
      signInRequired: 'Требуется вход',
      signInToAccess: 'Войдите, чтобы получить доступ к {feature}',
      signInButton: 'Войти',
      conversations: 'беседам',
      assistants: 'ассистентам',
      settings: 'настройкам'
    },
    connection: {
      connecting: 'Подключение к серверу… Ваша библиотека откроется, как только он ответит.',
      waiting: 'Ожидание сервера…',
      unreachable: 'Не удаётся связаться с сервером. Повторная попытка будет выполнена автоматически…',
      keychain: 'Системная связка ключей не выдаёт сохранённый вход: до тех пор никто не вошёл. Повторная попытка будет выполнена автоматически…',
      otherAccount: 'Войти с другой учётной записью',
      offline: 'Работа офлайн: не удаётся связаться с сервером. Ваша библиотека открыта; то, что требует сервера, не сработает, пока он не ответит.'
    },
    keychain: {
      signInPending: 'Системная связка ключей не ответила: вы вошли, и вход будет сохранён для следующего запуска, как только она ответит.',
      signOutPending: 'Системная связка ключей не ответила: вы вышли, и сохранённый вход будет удалён, как только она ответит. До тех пор он никого не впустит.',
      signInLocked: 'Системная связка ключей заблокирована: вы вошли, и вход будет сохранён для следующего запуска, как только её разблокируют. Запуск до этого никого не впустит.',
      signOutLocked: 'Системная связка ключей заблокирована: вы вышли, и сохранённый вход будет удалён, как только её разблокируют. До тех пор он никого не впустит.'
    },
    errors: {
      invalidCredentials: 'Неверный адрес эл. почты или пароль',
      emailInUse: 'Этот адрес эл. почты уже зарегистрирован',
      networkError: 'Нет подключения. Проверьте подключение к интернету.',
      sessionExpired: 'Срок действия сеанса истёк. Войдите снова.',
      accountSuspended: 'Ваш аккаунт заблокирован. Обратитесь в службу поддержки.',
      sessionRevoked: 'Ваш вход был отозван. Войдите снова.',
      signInRefused: 'Сервер больше не принимает ваш вход. Войдите снова.',
      weakPassword: 'Слишком простой пароль. Используйте не менее 8 символов, включая заглавные и строчные буквы и цифры.',
      invalidEmail: 'Введите корректный адрес эл. почты',
      generic: 'Произошла ошибка. Попробуйте снова.',
      forgotPasswordFailed: 'Не удалось отправить письмо для сброса. Попробуйте снова.'
    }
  },
  common: {
    dismiss: 'Закрыть',
    cancel: 'Отмена',
    save: 'Сохранить',
    saving: 'Сохранение...',
    delete: 'Удалить',
    close: 'Закрыть',
    retry: 'Повторить'
  },
  a11y: {
    messageInput: 'Поле ввода сообщения',
    userMessage: 'Сообщение пользователя',
    assistantMessage: 'Сообщение ассистента'
  },
  conversations: {
    loadingConversation: 'Загрузка беседы...',
    conversationNotFound: 'Беседа не найдена',
    failedToLoad: 'Не удалось загрузить беседу',
    backToConversations: 'Назад к беседам',
    noMessagesYet: 'Сообщений пока нет. Начните беседу!',
    failedToSend: 'Не удалось отправить сообщение',
    failedToDelete: 'Не удалось удалить беседу',
    failedToRename: 'Не удалось переименовать беседу',
    lockedDefault: 'Эта беседа заблокирована и не принимает новые сообщения.',
    newConversation: 'Новая беседа',
    delete: {
      title: 'Удалить беседу',
      description: 'Вы уверены, что хотите удалить «{title}»? Это действие нельзя отменить.',
      deleting: 'Удаление...'
    },
    rename: {
      title: 'Переименовать беседу',
      description: 'Введите новое название этой беседы.',
      titleLabel: 'Название',
      titlePlaceholder: 'Введите название беседы',
      saving: 'Сохранение...'
    }
  },
  time: {
    justNow: 'Только что',
    minutesAgo: '{minutes} мин. назад',
    hoursAgo: '{hours} ч назад',
    daysAgo: '{days} дн. назад'
  },
  update: {
    title: 'Доступно обновление',
    description: 'Доступна новая версия Lanternix',
    newVersion: 'Новая версия',
    whatsNew: 'Что нового',
    updateNow: 'Обновить сейчас',
    remindLater: 'Напомнить позже',
    downloading: 'Загрузка обновления...',
    installing: 'Установка...',
    preparingInstall: 'Подготовка к установке обновления',
    progress: 'Загружено {downloaded} из {total}',
    error: 'Не удалось обновить',
    errorMessage: 'Не удалось загрузить или установить обновление. Попробуйте снова.',
    errorDetails: 'Технические подробности',
    retry: 'Повторить',
    noReleaseNotes: 'Описание выпуска отсутствует'
  },
  explore: {
    tabs: {
      myAssistants: 'Мои ассистенты',
      explore: 'Обзор'
    },
    badge: {
      official: 'Официальный',
      featured: 'Рекомендуемый'
    },
    card: {
      installs: '{count} установки',
      installsOne: '{count} установка',
      installsFew: '{count} установки',
      installsMany: '{count} установок',
      byAuthor: 'автор: {author}',
      noDescription: 'Неизвестный автор'
    },
    search: {
      placeholder: 'Поиск ассистентов...',
      noResults: 'Ассистенты не найдены',
      noResultsHint: 'Попробуйте другие ключевые слова или просмотрите всех ассистентов'
    },
    sort: {
      newest: 'Новые',
      mostInstalled: 'Самые популярные',
      highestRated: 'С высшим рейтингом'
    },
    detail: {
      systemPrompt: 'Системный промпт',
      expandPrompt: 'Показать весь промпт',
      collapsePrompt: 'Свернуть',
      updatedAt: 'Обновлено {time}',
      noPromptAvailable: 'Системный промпт отсутствует'
    },
    error: {
      loadFailed: 'Не удалось загрузить Marketplace',
      retry: 'Повторить'
    },
    empty: {
      title: 'Ассистентов пока нет',
      description: 'Загляните позже — здесь появятся новые ассистенты'
    }
  },
  install: {
    getAssistant: 'Получить ассистента',
    confirmMessage: 'Ассистент будет добавлен к вашим ассистентам. Продолжить?',
    confirm: 'Подтвердить',
    installing: 'Добавление ассистента...',
    successTitle: 'Установлено!',
    successMessage: 'Ассистент готов к работе',
    startConversation: 'Начать беседу',
    goToAssistants: 'К ассистентам',
    alreadyInstalled: 'Уже установлен',
    startChatting: 'Начать общение',
    ownAssistantTooltip: 'Нельзя установить собственного ассистента',
    noPublishedVersion: 'У этого ассистента ещё нет опубликованной версии, поэтому его нельзя добавить. Загляните позже, когда автор её опубликует.',
    filter: {
      all: 'Все',
      local: 'Локальные',
      marketplace: 'Marketplace'
    },
    badge: {
      subscribed: 'Подписка',
      forked: 'Копия',
      updateAvailable: 'Доступно обновление'
    },
    update: {
      title: 'Обновление с v{oldVersion} до v{newVersion}',
      accept: 'Принять обновление',
      notNow: 'Не сейчас',
      updating: 'Обновление...',
      success: 'Обновлено',
      updateAll: 'Обновить все',
      updatingAll: 'Обновление всех...'
    },
    detach: {
      title: 'Отключить обновления?',
      description: 'Ассистент останется у вас, но перестанет получать обновления от автора. Вы сможете свободно редактировать промпт.',
      confirm: 'Отключить',
      success: 'Отключено от обновлений'
    },
    uninstall: {
      title: 'Удалить {name}?',
      description: 'Ассистент будет удалён. Ваши беседы сохранятся.',
      confirm: 'Удалить',
      uninstalling: 'Удаление...',
      success: 'Удалено'
    },
    origin: {
      fromMarketplace: 'Из Marketplace',
      byAuthor: 'автор: {author}'
    },
    editability: {
      promptLocked: 'Системным промптом управляет автор. Отключите обновления, чтобы свободно его редактировать.'
    },
    error: {
      retryButton: 'Попробовать снова'
    }
  },
  publish: {
    tabs: {
      myPublished: 'Мои публикации'
    },
    dialog: {
      title: 'Опубликовать в Marketplace',
      nameLabel: 'Название',
      descriptionLabel: 'Описание',
      systemPromptLabel: 'Системный промпт',
      systemPromptReadOnly: 'Системный промпт будет отправлен на проверку без изменений',
      guidelines: 'Я подтверждаю, что этот ассистент соответствует правилам Marketplace',
      publishButton: 'Опубликовать',
      publishing: 'Публикация...',
      success: 'Ассистент отправлен на проверку!',
      noPromptHint: 'Перед публикацией добавьте системный промпт'
    },
    status: {
      pendingReview: 'На проверке',
      published: 'Опубликован',
      rejected: 'Отклонён',
      unpublished: 'Снят с публикации',
      suspended: 'Приостановлен'
    },
    card: {
      installs: '{count} установки',
      installsOne: '{count} установка',
      installsFew: '{count} установки',
      installsMany: '{count} установок'
    },
    list: {
      emptyTitle: 'Поделитесь своими ассистентами с миром',
      emptyDescription: 'Опубликуйте своего первого ассистента в Marketplace, чтобы другие могли его найти',
      loading: 'Загрузка опубликованных ассистентов...',
      errorLoading: 'Не удалось загрузить опубликованных ассистентов'
    },
    actions: {
      publish: 'Опубликовать в Marketplace'
    },
    management: {
      title: 'Управление опубликованным ассистентом',
      subtitle: 'Изменяйте метаданные, обновляйте промпт и управляйте статусом публикации',
      metadataSection: 'Метаданные',
      metadataDescription: 'Изменение названия, описания и значка не требует повторной проверки',
      promptSection: 'Системный промпт',
      promptDescription: 'Изменение промпта создаёт новую версию, которую должен проверить ИИ',
      currentPrompt: 'Текущий опубликованный промпт',
      pendingVersion: 'Обновление промпта на проверке',
      pendingVersionHint: 'Новая версия вашего промпта сейчас проходит проверку',
      viewPendingPrompt: 'Показать промпт на проверке',
      hidePendingPrompt: 'Скрыть промпт на проверке',
      versionHistory: 'История версий',
      rejectionReason: 'Причина отклонения',
      suspensionReason: 'Причина приостановки',
      editPrompt: 'Изменить и отправить снова',
      editPromptConfirmTitle: 'Отправить обновлённый промпт?',
      editPromptConfirmDescription: 'Будет создана новая версия и запущена проверка ИИ. Текущая опубликованная версия останется активной до одобрения.',
      unpublish: 'Снять с публикации',
      unpublishConfirmTitle: 'Снять этого ассистента с публикации?',
      unpublishConfirmDescription: 'Подписчики получат независимые копии. Вы сможете опубликовать ассистента снова позже.',
      unpublishing: 'Снятие с публикации...',
      unpublishSuccess: 'Ассистент снят с публикации',
      republish: 'Опубликовать снова',
      republishConfirmTitle: 'Опубликовать этого ассистента снова?',
      republishConfirmDescription: 'Ассистент будет снова отправлен на проверку.',
      republishing: 'Повторная публикация...',
      republishSuccess: 'Отправлено на проверку',
      saveMetadata: 'Сохранить изменения',
      savingMetadata: 'Сохранение...',
      metadataSaved: 'Метаданные обновлены',
      reviewVerdict: {
        approved: 'Одобрено',
        rejected: 'Отклонено',
        pending: 'Ожидает'
      }
    }
  },
  support: {
    title: 'Ассистент поддержки',
    newConversation: 'Новая беседа',
    you: 'Вы',
    assistant: 'Поддержка',
    emptyState: {
      title: 'Чем мы можем помочь?',
      hint: 'Задайте вопрос или сообщите о проблеме'
    },
    input: {
      placeholder: 'Задайте вопрос или опишите проблему...',
      send: 'Отправить'
    },
    errors: {
      unauthorized: 'Войдите, чтобы пользоваться ассистентом поддержки.',
      rateLimit: 'Слишком много запросов. Подождите немного и попробуйте снова.',
      serverError: 'На нашей стороне что-то пошло не так. Попробуйте позже.',
      network: 'Нет подключения. Проверьте подключение к интернету.'
    }
  },
  errors: {
    details: 'Подробности',
    offline: 'Не удаётся связаться с сервером — проверьте подключение',
    serverTrouble: 'На сервере проблема — попробуйте позже',
    refused: 'Сервер отклонил запрос',
    interrupted: 'Ответ прервался — попробуйте ещё раз',
    answerTooSlow: 'Ответ занял слишком много времени и был остановлен — попробуйте ещё раз',
    serverSentTooMuch: 'Сервер прислал больше, чем принимает приложение, — это ошибка на его стороне',
    serverTooSlow: 'Сервер слишком долго не отвечал — попробуйте ещё раз',
    outcomeUnknown: 'Сервер не подтвердил запрос; возможно, он был выполнен — проверьте, прежде чем повторять',
    accountMayExist: 'Возможно, учётная запись уже создана — попробуйте войти с этим адресом, прежде чем регистрироваться снова',
    signIn: 'Пожалуйста, войдите снова',
    signInFirst: 'Сначала войдите в систему',
    rateLimit: 'Слишком много запросов — подождите немного и повторите',
    storage: 'Не удалось прочитать или сохранить данные',
    keychainLocked: 'Системная связка ключей заблокирована — разблокируйте её, чтобы использовать сохранённый вход',
    keychainSilent: 'Системная связка ключей не ответила — до тех пор никто не вошёл',
    configuration: 'Настройка отсутствует или неверна',
    notFound: 'Не найдено — возможно, это было удалено',
    internal: 'Что-то пошло не так — попробуйте ещё раз',
    unknown: 'Что-то пошло не так',
    notAnExport: 'Этот файл не является экспортом Lanternix',
    unsendable: 'Этот текст содержит символ, который нельзя отправить (символ NUL или повреждённый символ)',
    unsendableLength: 'Этот текст слишком длинный для отправки: сообщение может содержать не более {max} МБ',
    tooLong: {
      name: 'Имя ассистента может занимать не более {max} байт (буквы кириллицы и с диакритикой занимают 2 и больше)',
      description: 'Описание может занимать не более {max} байт (буквы кириллицы и с диакритикой занимают 2 и больше)',
      systemPrompt: 'Системный промпт может занимать не более {max} байт (буквы кириллицы и с диакритикой занимают 2 и больше)',
      title: 'Название может содержать не более {max} символов',
      message: 'Сообщение может занимать не более {max} байт (буквы кириллицы и с диакритикой занимают 2 и больше)',
      other: 'Текст слишком длинный (предел — {max})'
    },
    empty: {
      name: 'Имя ассистента не может быть пустым',
      title: 'Название не может быть пустым',
      message: 'Сообщение не может быть пустым',
      other: 'Текст не может быть пустым'
    }
  }
};
