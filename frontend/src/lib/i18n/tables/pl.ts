// Polish texts of the interface. A key missing here is shown in English.

import type { TranslationShape } from '../types';
import type { en } from './en';

export const pl: TranslationShape<typeof en> = {
  app: {
    title: 'Lanternix'
  },
  chat: {
    placeholder: 'Napisz wiadomość...',
    send: 'Wyślij wiadomość',
    options: 'Opcje rozmowy',
    rename: 'Zmień nazwę',
    sending: 'Wysyłanie...',
    failed: 'Nie wysłano',
    typing: 'Pisze...',
    you: 'Ty',
    assistant: 'Asystent',
    copy: 'Kopiuj wiadomość',
    copied: 'Skopiowano!',
    toolFailed: {
      webSearch: 'Wyszukiwanie w sieci nie powiodło się',
      other: 'Narzędzie nie powiodło się: {tool}'
    }
  },
  settings: {
    tabs: {
      general: 'Ogólne',
      appearance: 'Wygląd',
      about: 'O aplikacji'
    },
    header: {
      title: 'Ustawienia',
      subtitle: 'Dostosuj Lanternix do swoich potrzeb'
    },
    displayName: {
      title: 'Wyświetlana nazwa',
      description: 'Twoje imię posłuży do personalizowania odpowiedzi AI.',
      label: 'Twoje imię',
      placeholder: 'Wpisz swoje imię',
      hint: 'Dzięki temu AI może zwracać się do Ciebie po imieniu.',
      saved: 'Zapisano wyświetlaną nazwę',
      failed: 'Nie udało się zapisać wyświetlanej nazwy'
    },
    language: {
      title: 'Język',
      description: 'Wybierz preferowany język aplikacji',
      label: 'Język interfejsu',
      changed: 'Zmieniono język'
    },
    appearance: {
      title: 'Motyw',
      description: 'Wybierz wygląd aplikacji',
      label: 'Wygląd',
      light: 'Jasny',
      dark: 'Ciemny',
      system: 'Systemowy',
      autoHint: 'Motyw będzie automatycznie dopasowywany do ustawień systemu',
      lightHint: 'Aktywny jest jasny motyw',
      darkHint: 'Aktywny jest ciemny motyw',
      accentColor: 'Kolor akcentu',
      accentColorDescription: 'Wybierz kolor akcentu dla przycisków i wyróżnień',
      colors: {
        slate: 'Łupkowy',
        rose: 'Różany',
        blue: 'Niebieski',
        green: 'Zielony',
        orange: 'Pomarańczowy',
        violet: 'Fioletowy'
      }
    },
    about: {
      title: 'O Lanternix',
      version: 'Wersja',
      update: {
        title: 'Aktualizacja oprogramowania',
        description: 'Sprawdź, czy jest dostępna nowsza wersja Lanternix',
        checkButton: 'Sprawdź aktualizacje',
        checking: 'Sprawdzanie aktualizacji...',
        upToDate: 'Masz najnowszą wersję',
        updateAvailable: 'Dostępna aktualizacja',
        error: 'Nie udało się sprawdzić aktualizacji. Sprawdź połączenie z internetem i spróbuj ponownie.'
      }
    }
  },
  sidebar: {
    newChat: 'Nowy czat',
    searchAssistants: 'Szukaj asystentów...',
    quickChat: 'Szybki czat',
    noAssistantsFound: 'Nie znaleziono asystentów',
    searchPlaceholder: 'Szukaj asystentów i czatów',
    recent: 'Ostatnie',
    quickChats: 'Szybkie czaty',
    assistants: 'Asystenci',
    noMatchingAssistants: 'Brak pasujących asystentów',
    noAssistants: 'Nie masz jeszcze asystentów',
    moreAssistants: 'Wszyscy asystenci w bibliotece ({count})',
    noConversations: 'Brak rozmów',
    assistantOptions: 'Opcje asystenta',
    favorite: 'Dodaj do ulubionych',
    unfavorite: 'Usuń z ulubionych',
    noQuickChats: 'Nie masz jeszcze szybkich czatów',
    noQuickChatsDescription: 'Rozpocznij rozmowę bez wybierania asystenta, a pojawi się tutaj.'
  },
  quickChats: {
    message: 'wiadomość',
    messages: 'wiadomości'
  },
  navigation: {
    assistants: 'Asystenci',
    settings: 'Ustawienia',
    explore: 'Przeglądaj Marketplace',
    newAssistant: 'Nowy asystent'
  },
  wizard: {
    title: 'Pipkin',
    emptyState: 'Zapytaj Pipkina, jak skonfigurować tego asystenta',
    emptyStateHint: 'Pytaj o instrukcje, ustawienia modelu lub cokolwiek, co chcesz ulepszyć',
    inputPlaceholder: 'Zapytaj, jak skonfigurować tego asystenta...',
    inputAriaLabel: 'Pole wiadomości kreatora',
    send: 'Wyślij',
    sending: 'Wysyłanie wiadomości',
    you: 'Ty',
    assistant: 'Pipkin',
    typing: 'Pisze',
    userMessage: 'Twoja wiadomość',
    assistantMessage: 'Odpowiedź Pipkina',
    messageList: 'Rozmowa z kreatorem',
    suggestions: 'Sugestie',
    apply: 'Zastosuj',
    applied: 'Zastosowano',
    skipped: 'Pominięto',
    applyAll: 'Zastosuj wszystkie',
    applySuggestion: 'Zastosuj: {type}',
    clearHistory: 'Wyczyść rozmowę',
    confirmClear: 'Czy na pewno chcesz wyczyścić historię kreatora?',
    clearConfirm: 'Wyczyść',
    notReadyTitle: 'Pipkin jest niedostępny',
    notReadyHint: 'Usługa AI nie jest jeszcze gotowa. Spróbuj ponownie później.',
    creation: {
      pipkinSubtitle: 'Porozmawiaj z Pipkinem, aby stworzyć swojego asystenta',
      advancedSubtitle: 'Skonfiguruj ustawienia asystenta',
      advancedTab: 'Zaawansowany',
      pipkinThinking: 'Pipkin myśli',
      startConversation: 'Rozpocznij rozmowę',
      createAnother: 'Utwórz kolejnego',
      assistantReady: '{name} jest gotowy!',
      inputPlaceholder: 'Opisz swojego asystenta...',
      startOver: 'Zacznij od nowa',
      resetConfirmTitle: 'Zacząć od nowa?',
      resetConfirmMessage: 'Bieżąca rozmowa zostanie wyczyszczona i zaczniesz od początku. Twoje postępy zostaną utracone.',
      resetConfirmButton: 'Tak, zacznij od nowa',
      unavailableTitle: 'Tworzenie asystenta jest niedostępne',
      unavailableMessage: 'Czat tworzenia z przewodnikiem nie może się teraz uruchomić. Spróbuj ponownie później.',
      errorTitle: 'Coś poszło nie tak',
      hints: {
        task: 'Pomóż mi stworzyć asystenta, który streszcza długie dokumenty...',
        persona: 'Chcę życzliwego trenera pisania, który udziela konstruktywnych uwag',
        expertise: 'Stwórz eksperta w [Twojej dziedzinie], który jasno tłumaczy złożone tematy',
        useButton: 'Użyj'
      }
    }
  },
  assistants: {
    title: 'Asystenci',
    showMore: 'Pokaż więcej (pokazano {shown} z {count})',
    newButton: 'Nowy asystent',
    createButton: 'Nowy asystent',
    emptyState: 'Nie masz jeszcze asystentów',
    emptyStateHint: 'Utwórz asystenta, aby połączyć prompt z ustawieniami AI',
    loading: 'Wczytywanie asystentów...',
    resumeConversation: 'Wróć do rozmowy',
    newAssistantTitle: 'Nowy asystent',
    metadataSection: 'Metadane',
    nameLabel: 'Nazwa',
    namePlaceholder: 'Wpisz nazwę asystenta...',
    descriptionLabel: 'Opis (opcjonalnie)',
    descriptionPlaceholder: 'Opcjonalny opis...',
    modelLabel: 'Model',
    systemPromptLabel: 'Prompt systemowy (opcjonalnie)',
    systemPromptPlaceholder: 'Zastąp prompt systemowy...',
    systemPromptHint: 'Zastępuje prompt systemowy z powiązanego promptu',
    temperatureLabel: 'Temperatura (opcjonalnie)',
    temperatureHint: 'Steruje losowością: 0.0-0.7 precyzyjnie, 1.0-2.0 kreatywnie',
    maxTokensLabel: 'Maks. liczba tokenów (opcjonalnie)',
    maxTokensHint: 'Maksymalna liczba tokenów w odpowiedzi AI (256-16384)',
    maxTokensLargest: 'Największa odpowiedź modelu {model}: {count}. Większa wartość zostanie użyta jako ta granica.',
    deleteButton: 'Usuń',
    deleteConfirmTitle: 'Usunąć asystenta?',
    deleteConfirmMessage: 'Czy na pewno chcesz usunąć „{name}”? Tej operacji nie można cofnąć.',
    deleteConfirmConversations: 'Jego rozmowy pozostaną do odczytu, ale zostaną zablokowane: nie będzie można wysyłać w nich nowych wiadomości.',
    advancedSettings: 'Ustawienia zaawansowane',
    new: {
      basicInfo: 'Podstawowe informacje',
      basicInfoDesc: 'Nadaj asystentowi nazwę i opis',
      instructions: 'Instrukcje',
      instructionsDesc: 'Określ, jak asystent ma się zachowywać i odpowiadać',
      modelSettings: 'Ustawienia modelu',
      modelSettingsDesc: 'Skonfiguruj model AI i jego parametry'
    },
    detail: {
      subtitle: 'Edytuj konfigurację asystenta',
      save: 'Zapisz zmiany',
      saving: 'Zapisywanie...',
      loading: 'Wczytywanie asystenta...',
      notFound: 'Nie znaleziono asystenta',
      basicInfoDesc: 'Zmień nazwę i opis asystenta'
    },
    form: {
      nameRequired: 'Nazwa jest wymagana',
      model: 'Model'
    },
    card: {
      startChat: 'Rozpocznij czat',
      edit: 'Edytuj asystenta',
      delete: 'Usuń asystenta'
    },
    library: {
      loadFailed: 'Nie udało się wczytać asystentów.',
      favoriteFailed: 'Nie udało się zmienić ulubionych: {error}',
      startChatFailed: 'Nie udało się rozpocząć czatu: {error}',
      exportFailed: 'Nie udało się wyeksportować asystenta: {error}',
      deleteFailed: 'Nie udało się usunąć asystenta: {error}',
      exported: 'Wyeksportowano do {file}'
    },
    editor: {
      unsavedTitle: 'Wyjść bez zapisywania?',
      unsavedMessage: 'Zmiany w tym asystencie nie zostały zapisane i zostaną utracone.',
      leave: 'Wyjdź',
      stay: 'Edytuj dalej'
    },
    limits: {
      tooLong: 'Za długie o {count}',
      used: '{used}/{limit} bajtów',
      usedChars: '{used}/{limit} znaków',
      bytesHint: 'Liczone w bajtach: zwykła litera zajmuje 1, litera z ogonkiem lub spoza alfabetu łacińskiego 2 lub więcej, emoji 4'
    },
    contextInjection: {
      label: 'Automatyczne wstawianie kontekstu',
      helpTitle: 'Zmienne kontekstowe',
      helpDescription: 'Po włączeniu te zmienne w prompcie systemowym są przed każdą wiadomością zastępowane bieżącymi wartościami:',
      vars: {
        currentDate: 'Dzisiejsza data',
        currentTime: 'Bieżąca godzina',
        timezone: 'Twoja strefa czasowa',
        language: 'Twój język',
        userName: 'Twoja wyświetlana nazwa',
        assistantName: 'Nazwa tego asystenta'
      }
    },
    webSearch: {
      label: 'Wyszukiwanie w sieci',
      helpDescription: 'Pozwala asystentowi szukać w sieci aktualnych informacji podczas odpowiadania.'
    },
    contextStrategy: {
      label: 'Zarządzanie kontekstem',
      description: 'Jak obsługiwać długie rozmowy, które przekraczają okno kontekstu modelu',
      strategy: {
        slidingWindow: 'Przesuwane okno (zalecane)',
        slidingWindowDesc: 'Zachowuje najnowsze wiadomości, a starsze usuwa z kontekstu AI. Szybkie i niezawodne.',
        aiSummarization: 'Podsumowanie przez AI',
        aiSummarizationDesc: 'Streszcza starsze wiadomości za pomocą AI. Lepiej zachowuje kontekst, ale działa wolniej.',
        none: 'Brak',
        noneDesc: 'Bez zarządzania. Bardzo długie rozmowy mogą się nie powieść.'
      }
    }
  },
  export: {
    exportThis: 'Eksportuj tego asystenta'
  },
  import: {
    button: 'Importuj',
    title: 'Importuj asystentów',
    selectFile: 'Wybierz plik .lanternix.yaml do zaimportowania',
    chooseFile: 'Wybierz plik',
    validating: 'Sprawdzanie...',
    conflictsFound: 'Te elementy już istnieją:',
    assistantConflicts: 'Asystenci',
    promptConflicts: 'Prompty',
    flowConflicts: 'Przepływy',
    resolution: 'Jak rozwiązać konflikty?',
    skip: 'Pomiń istniejące (zachowaj obecne)',
    rename: 'Zmień nazwę importowanych (dodaj przyrostek)',
    overwrite: 'Nadpisz istniejące',
    import: 'Importuj',
    importing: 'Importowanie...',
    success: 'Import zakończył się pomyślnie',
    assistantsImported: 'Zaimportowani asystenci',
    promptsImported: 'Zaimportowane prompty',
    flowsImported: 'Zaimportowane przepływy',
    skipped: 'Pominięte',
    renamedItems: 'Elementy ze zmienioną nazwą',
    failed: 'Nie udało się zaimportować pliku:',
    partial: 'Import zakończony, ale niektórych elementów nie zaimportowano',
    nothingImported: 'Nic nie zostało zaimportowane',
    itemErrors: 'Tych elementów nie udało się zaimportować:',
    willRefuse: 'Tych elementów nie da się zaimportować:',
    importRest: 'Wszystko inne zostanie zaimportowane.',
    notes: 'Uwagi:',
    item: '{kind} „{name}”:',
    kind: {
      prompt: 'Prompt',
      flow: 'Przepływ',
      assistant: 'Asystent'
    },
    reasons: {
      nameEmpty: 'Nazwa jest pusta',
      nameTooLong: 'Nazwa ma więcej niż {max} znaków',
      descriptionTooLong: 'Opis ma więcej niż {max} znaków',
      systemPromptTooLong: 'Prompt systemowy ma więcej niż {max} znaków',
      contentEmpty: 'Jedna z wersji nie ma treści',
      contentTooLong: 'Jedna z wersji ma więcej niż {max} znaków',
      noSteps: 'Przepływ nie ma żadnych kroków',
      tooManySteps: 'Przepływ ma więcej niż {max} kroków',
      temperature: 'Temperatura musi wynosić od {min} do {max}',
      maxTokens: 'Maksymalna liczba tokenów musi wynosić od {min} do {max}',
      duplicateVersion: 'Wersja {number} występuje więcej niż raz',
      promptNotImported: 'Korzysta z promptu „{name}”, który nie jest importowany',
      flowNotImported: 'Korzysta z przepływu „{name}”, który nie jest importowany',
      noFreeName: 'Nie udało się znaleźć dla niego wolnej nazwy',
      noAssistant: 'Plik powinien zawierać jednego asystenta, ale nie zawiera żadnego',
      noVersions: 'Prompt „{name}” nie ma wersji; zostanie zaimportowany bez nich',
      otherVersion: 'Plik pochodzi z wersji formatu {version} i może nie zaimportować się w całości',
      notNumber: 'Wartość „{field}” w wierszu {line}, kolumnie {column} nie jest liczbą',
      numberTooLarge: 'Liczba w „{field}” w wierszu {line}, kolumnie {column} jest za duża',
      notWholeNumber: 'Wartość „{field}” w wierszu {line}, kolumnie {column} nie jest liczbą całkowitą od 0 do 4294967295',
      notNumberInRange: 'Wartość „{field}” w wierszu {line}, kolumnie {column} nie jest liczbą od {min} do {max}',
      notWholeNumberInRange: 'Wartość „{field}” w wierszu {line}, kolumnie {column} nie jest liczbą całkowitą od {min} do {max}',
      notText: 'Wartość „{field}” w wierszu {line}, kolumnie {column} nie jest tekstem',
      notBoolean: 'Wartość „{field}” w wierszu {line}, kolumnie {column} nie jest ani true, ani false',
      notList: 'Wartość „{field}” w wierszu {line}, kolumnie {column} nie jest listą',
      notRecord: 'Wpis „{field}” w wierszu {line}, kolumnie {column} nie zawiera kluczy i wartości',
      missingKey: 'We wpisie w wierszu {line}, kolumnie {column} brakuje „{field}”',
      badValue: 'Wartości „{field}” w wierszu {line}, kolumnie {column} nie można użyć'
    },
    effect: {
      skip: 'Istniejące elementy zostaną pominięte: biblioteka zachowa własne, bez zmian.',
      rename: 'Istniejące elementy zostaną zaimportowane pod nową nazwą z dodanym numerem, np. „Nazwa (1)”.',
      overwrite: 'Istniejące elementy zostaną zastąpione tymi z pliku.',
      someRefused: 'Te wymienione wyżej jako niezaimportowane pozostaną w bibliotece bez zmian.'
    },
    file: {
      syntax: 'Plik nie jest poprawnym YAML-em: błąd w wierszu {line}, kolumnie {column}',
      syntaxSomewhere: 'Plik nie jest poprawnym YAML-em',
      damaged: 'Plik jest eksportem Lanternix, ale nie da się go odczytać w wierszu {line}, kolumnie {column}',
      damagedSomewhere: 'Plik jest eksportem Lanternix, ale nie da się go odczytać',
      notTextNul: 'Ten plik nie jest plikiem tekstowym: zawiera bajt NUL w wierszu {line}, kolumnie {column}',
      notTextControl: 'Ten plik nie jest plikiem tekstowym: zawiera znak sterujący w wierszu {line}, kolumnie {column}',
      notTextEncoding: 'Ten plik nie jest plikiem tekstowym: jego bajty w wierszu {line}, kolumnie {column} nie są tekstem UTF-8',
      tooLarge: 'Ten plik jest za duży, by go zaimportować: może mieć najwyżej {max} MB'
    }
  },
  aiEnergy: {
    title: 'Energia AI',
    description: 'Śledź swoje użycie AI i to, jak blisko jesteś limitów.',
    levels: {
      low: 'Niski',
      medium: 'Umiarkowany',
      high: 'Dobry'
    },
    status: {
      low: 'Jesteś blisko swojego limitu',
      medium: 'Zbliżasz się do swojego limitu',
      high: 'Masz jeszcze dużo Energii AI'
    },
    errors: {
      networkError: 'Nie udało się wczytać Energii AI. Sprawdź połączenie z internetem.',
      unauthorized: 'Zaloguj się, aby zobaczyć swoją Energię AI.',
      notFound: 'Informacje o Energii AI są niedostępne.',
      generic: 'Nie udało się wczytać Energii AI. Spróbuj ponownie później.'
    }
  },
  auth: {
    signIn: 'Zaloguj się',
    signOut: 'Wyloguj się',
    register: 'Utwórz konto',
    email: 'E-mail',
    password: 'Hasło',
    confirmPassword: 'Potwierdź hasło',
    name: 'Imię (opcjonalnie)',
    forgotPassword: 'Nie pamiętasz hasła?',
    forgotPasswordTitle: 'Resetowanie hasła',
    forgotPasswordDescription: 'Podaj swój e-mail, a wyślemy Ci link do zresetowania hasła.',
    forgotPasswordSubmit: 'Wyślij link',
    forgotPasswordSuccess: 'Sprawdź skrzynkę — wysłaliśmy link do zresetowania hasła.',
    forgotPasswordBackToLogin: 'Wróć do logowania',
    noAccount: 'Nie masz konta?',
    hasAccount: 'Masz już konto?',
    profile: 'Profil',
    viewProfile: 'Pokaż profil',
    security: 'Bezpieczeństwo',
    changePassword: 'Zmień hasło',
    currentPassword: 'Obecne hasło',
    newPassword: 'Nowe hasło',
    passwordRequirements: 'Co najmniej 8 znaków, w tym wielka i mała litera oraz cyfra',
    loginSuccess: 'Zalogowano pomyślnie',
    logoutSuccess: 'Wylogowano pomyślnie',
    registerSuccess: 'Konto zostało utworzone',
    weakPassword: 'Hasło musi mieć co najmniej 8 znaków i zawierać wielką literę, małą literę oraz cyfrę',
    updateProfileSuccess: 'Profil został zaktualizowany',
    updateProfileError: 'Nie udało się zaktualizować profilu',
    changePasswordSuccess: 'Hasło zostało zmienione',
    changePasswordError: 'Nie udało się zmienić hasła',
    passwordsMismatch: 'Hasła nie są zgodne',
    emailCannotChange: 'Adresu e-mail nie można zmienić',
    guard: {
      signInRequired: 'Wymagane logowanie',
      signInToAccess: 'Zaloguj się, aby korzystać z {feature}',
      signInButton: 'Zaloguj się',
      conversations: 'rozmów',
      assistants: 'asystentów',
      settings: 'ustawień'
    },
    connection: {
      connecting: 'Łączenie z serwerem… Twoja biblioteka otworzy się, gdy tylko odpowie.',
      waiting: 'Czekanie na serwer…',
      unreachable: 'Nie można połączyć się z serwerem. Ponowna próba nastąpi automatycznie…',
      keychain: 'Systemowy pęk kluczy nie udostępnia zapisanego logowania: do tego czasu nikt nie jest zalogowany. Ponowna próba nastąpi automatycznie…',
      otherAccount: 'Zaloguj się na inne konto',
      offline: 'Praca offline: nie można połączyć się z serwerem. Twoja biblioteka jest otwarta; to, co wymaga serwera, nie zadziała, dopóki nie odpowie.'
    },
    keychain: {
      signInPending: 'Systemowy pęk kluczy nie odpowiedział: jesteś zalogowany, a logowanie zostanie zachowane na następne uruchomienie, gdy tylko odpowie.',
      signOutPending: 'Systemowy pęk kluczy nie odpowiedział: jesteś wylogowany, a zapisane logowanie zostanie usunięte, gdy tylko odpowie. Do tego czasu nikogo nie zaloguje.',
      signInLocked: 'Systemowy pęk kluczy jest zablokowany: jesteś zalogowany, a logowanie zostanie zachowane na następne uruchomienie, gdy tylko zostanie odblokowany. Uruchomienie wcześniej nikogo nie zaloguje.',
      signOutLocked: 'Systemowy pęk kluczy jest zablokowany: jesteś wylogowany, a zapisane logowanie zostanie usunięte, gdy tylko zostanie odblokowany. Do tego czasu nikogo nie zaloguje.'
    },
    errors: {
      invalidCredentials: 'Nieprawidłowy e-mail lub hasło',
      emailInUse: 'Ten adres e-mail jest już zarejestrowany',
      networkError: 'Brak połączenia. Sprawdź połączenie z internetem.',
      sessionExpired: 'Twoja sesja wygasła. Zaloguj się ponownie.',
      accountSuspended: 'Twoje konto zostało zawieszone. Skontaktuj się z pomocą techniczną.',
      sessionRevoked: 'Twoje logowanie zostało unieważnione. Zaloguj się ponownie.',
      signInRefused: 'Serwer nie akceptuje już Twojego logowania. Zaloguj się ponownie.',
      weakPassword: 'Hasło jest zbyt słabe. Użyj co najmniej 8 znaków, w tym wielkich i małych liter oraz cyfr.',
      invalidEmail: 'Podaj prawidłowy adres e-mail',
      generic: 'Wystąpił błąd. Spróbuj ponownie.',
      forgotPasswordFailed: 'Nie udało się wysłać wiadomości resetującej. Spróbuj ponownie.'
    }
  },
  common: {
    dismiss: 'Zamknij',
    cancel: 'Anuluj',
    save: 'Zapisz',
    saving: 'Zapisywanie...',
    delete: 'Usuń',
    close: 'Zamknij',
    retry: 'Ponów'
  },
  a11y: {
    messageInput: 'Pole wiadomości',
    userMessage: 'Wiadomość użytkownika',
    assistantMessage: 'Wiadomość asystenta'
  },
  conversations: {
    loadingConversation: 'Wczytywanie rozmowy...',
    conversationNotFound: 'Nie znaleziono rozmowy',
    failedToLoad: 'Nie udało się wczytać rozmowy',
    backToConversations: 'Wróć do rozmów',
    noMessagesYet: 'Nie ma jeszcze wiadomości. Rozpocznij rozmowę!',
    failedToSend: 'Nie udało się wysłać wiadomości',
    failedToDelete: 'Nie udało się usunąć rozmowy',
    failedToRename: 'Nie udało się zmienić nazwy rozmowy',
    lockedDefault: 'Ta rozmowa jest zablokowana i nie przyjmuje nowych wiadomości.',
    newConversation: 'Nowa rozmowa',
    delete: {
      title: 'Usuń rozmowę',
      description: 'Czy na pewno chcesz usunąć „{title}”? Tej operacji nie można cofnąć.',
      deleting: 'Usuwanie...'
    },
    rename: {
      title: 'Zmień nazwę rozmowy',
      description: 'Wpisz nowy tytuł tej rozmowy.',
      titleLabel: 'Tytuł',
      titlePlaceholder: 'Wpisz tytuł rozmowy',
      saving: 'Zapisywanie...'
    }
  },
  time: {
    justNow: 'Przed chwilą',
    minutesAgo: '{minutes} min temu',
    hoursAgo: '{hours} godz. temu',
    daysAgo: '{days} d. temu'
  },
  update: {
    title: 'Dostępna aktualizacja',
    description: 'Dostępna jest nowa wersja Lanternix',
    newVersion: 'Nowa wersja',
    whatsNew: 'Co nowego',
    updateNow: 'Aktualizuj teraz',
    remindLater: 'Przypomnij później',
    downloading: 'Pobieranie aktualizacji...',
    installing: 'Instalowanie...',
    preparingInstall: 'Przygotowywanie instalacji aktualizacji',
    progress: 'Pobrano {downloaded} z {total}',
    error: 'Aktualizacja nie powiodła się',
    errorMessage: 'Nie udało się pobrać lub zainstalować aktualizacji. Spróbuj ponownie.',
    errorDetails: 'Szczegóły techniczne',
    retry: 'Ponów',
    noReleaseNotes: 'Brak informacji o wydaniu'
  },
  explore: {
    tabs: {
      myAssistants: 'Moi asystenci',
      explore: 'Odkrywaj'
    },
    badge: {
      official: 'Oficjalny',
      featured: 'Polecany'
    },
    card: {
      installs: '{count} instalacji',
      installsOne: '{count} instalacja',
      installsFew: '{count} instalacje',
      installsMany: '{count} instalacji',
      byAuthor: 'autor: {author}',
      noDescription: 'Nieznany autor'
    },
    search: {
      placeholder: 'Szukaj asystentów...',
      noResults: 'Nie znaleziono asystentów',
      noResultsHint: 'Spróbuj innych słów kluczowych lub przejrzyj wszystkich asystentów'
    },
    sort: {
      newest: 'Najnowsze',
      mostInstalled: 'Najczęściej instalowane',
      highestRated: 'Najwyżej oceniane'
    },
    detail: {
      systemPrompt: 'Prompt systemowy',
      expandPrompt: 'Pokaż cały prompt',
      collapsePrompt: 'Pokaż mniej',
      updatedAt: 'Zaktualizowano {time}',
      noPromptAvailable: 'Brak promptu systemowego'
    },
    error: {
      loadFailed: 'Nie udało się wczytać Marketplace',
      retry: 'Ponów'
    },
    empty: {
      title: 'Nie ma jeszcze asystentów',
      description: 'Zajrzyj później — pojawią się nowi asystenci do odkrycia'
    }
  },
  install: {
    getAssistant: 'Pobierz asystenta',
    confirmMessage: 'Asystent zostanie dodany do Twoich asystentów. Kontynuować?',
    confirm: 'Potwierdź',
    installing: 'Dodawanie asystenta...',
    successTitle: 'Zainstalowano!',
    successMessage: 'Asystent jest gotowy do użycia',
    startConversation: 'Rozpocznij rozmowę',
    goToAssistants: 'Przejdź do asystentów',
    alreadyInstalled: 'Już zainstalowany',
    startChatting: 'Zacznij czatować',
    ownAssistantTooltip: 'Nie możesz zainstalować własnego asystenta',
    noPublishedVersion: 'Ten asystent nie ma jeszcze opublikowanej wersji, więc nie można go dodać. Wróć, gdy autor ją opublikuje.',
    filter: {
      all: 'Wszystkie',
      local: 'Lokalne',
      marketplace: 'Marketplace'
    },
    badge: {
      subscribed: 'Subskrybowany',
      forked: 'Kopia',
      updateAvailable: 'Dostępna aktualizacja'
    },
    update: {
      title: 'Aktualizacja z v{oldVersion} do v{newVersion}',
      accept: 'Zaakceptuj aktualizację',
      notNow: 'Nie teraz',
      updating: 'Aktualizowanie...',
      success: 'Zaktualizowano pomyślnie',
      updateAll: 'Aktualizuj wszystkie',
      updatingAll: 'Aktualizowanie wszystkich...'
    },
    detach: {
      title: 'Odłączyć od aktualizacji?',
      description: 'Zachowasz asystenta, ale przestaniesz otrzymywać aktualizacje od autora. Będziesz mógł swobodnie edytować prompt.',
      confirm: 'Odłącz',
      success: 'Odłączono od aktualizacji'
    },
    uninstall: {
      title: 'Odinstalować {name}?',
      description: 'Asystent zostanie usunięty. Twoje rozmowy zostaną zachowane.',
      confirm: 'Odinstaluj',
      uninstalling: 'Odinstalowywanie...',
      success: 'Odinstalowano'
    },
    origin: {
      fromMarketplace: 'Z Marketplace',
      byAuthor: 'autor: {author}'
    },
    editability: {
      promptLocked: 'Prompt systemowy jest zarządzany przez autora. Odłącz asystenta, aby go swobodnie edytować.'
    },
    error: {
      retryButton: 'Spróbuj ponownie'
    }
  },
  publish: {
    tabs: {
      myPublished: 'Moje opublikowane'
    },
    dialog: {
      title: 'Opublikuj w Marketplace',
      nameLabel: 'Nazwa',
      descriptionLabel: 'Opis',
      systemPromptLabel: 'Prompt systemowy',
      systemPromptReadOnly: 'Prompt systemowy zostanie przesłany do weryfikacji bez zmian',
      guidelines: 'Potwierdzam, że ten asystent jest zgodny z zasadami Marketplace',
      publishButton: 'Opublikuj',
      publishing: 'Publikowanie...',
      success: 'Asystent został przesłany do weryfikacji!',
      noPromptHint: 'Przed publikacją dodaj prompt systemowy'
    },
    status: {
      pendingReview: 'Oczekuje na weryfikację',
      published: 'Opublikowany',
      rejected: 'Odrzucony',
      unpublished: 'Wycofany',
      suspended: 'Zawieszony'
    },
    card: {
      installs: '{count} instalacji',
      installsOne: '{count} instalacja',
      installsFew: '{count} instalacje',
      installsMany: '{count} instalacji'
    },
    list: {
      emptyTitle: 'Podziel się swoimi asystentami ze światem',
      emptyDescription: 'Opublikuj swojego pierwszego asystenta w Marketplace, aby inni mogli go odkryć',
      loading: 'Wczytywanie opublikowanych asystentów...',
      errorLoading: 'Nie udało się wczytać opublikowanych asystentów'
    },
    actions: {
      publish: 'Opublikuj w Marketplace'
    },
    management: {
      title: 'Zarządzaj opublikowanym asystentem',
      subtitle: 'Edytuj metadane, aktualizuj prompt i zarządzaj statusem oferty',
      metadataSection: 'Metadane',
      metadataDescription: 'Zmiany nazwy, opisu i ikony nie wymagają ponownej weryfikacji',
      promptSection: 'Prompt systemowy',
      promptDescription: 'Edycja promptu tworzy nową wersję, która wymaga weryfikacji przez AI',
      currentPrompt: 'Obecnie opublikowany prompt',
      pendingVersion: 'Aktualizacja promptu w trakcie weryfikacji',
      pendingVersionHint: 'Nowa wersja Twojego promptu jest właśnie weryfikowana',
      viewPendingPrompt: 'Pokaż oczekujący prompt',
      hidePendingPrompt: 'Ukryj oczekujący prompt',
      versionHistory: 'Historia wersji',
      rejectionReason: 'Powód odrzucenia',
      suspensionReason: 'Powód zawieszenia',
      editPrompt: 'Edytuj i prześlij ponownie',
      editPromptConfirmTitle: 'Przesłać zaktualizowany prompt?',
      editPromptConfirmDescription: 'Zostanie utworzona nowa wersja i rozpocznie się weryfikacja przez AI. Obecnie opublikowana wersja pozostanie aktywna do czasu zatwierdzenia.',
      unpublish: 'Wycofaj publikację',
      unpublishConfirmTitle: 'Wycofać publikację tego asystenta?',
      unpublishConfirmDescription: 'Subskrybenci otrzymają niezależne kopie. Możesz opublikować go ponownie później.',
      unpublishing: 'Wycofywanie publikacji...',
      unpublishSuccess: 'Wycofano publikację asystenta',
      republish: 'Opublikuj ponownie',
      republishConfirmTitle: 'Opublikować ponownie tego asystenta?',
      republishConfirmDescription: 'Asystent zostanie ponownie przesłany do weryfikacji.',
      republishing: 'Ponowne publikowanie...',
      republishSuccess: 'Przesłano do weryfikacji',
      saveMetadata: 'Zapisz zmiany',
      savingMetadata: 'Zapisywanie...',
      metadataSaved: 'Zaktualizowano metadane',
      reviewVerdict: {
        approved: 'Zatwierdzono',
        rejected: 'Odrzucono',
        pending: 'Oczekuje'
      }
    }
  },
  support: {
    title: 'Asystent pomocy',
    newConversation: 'Nowa rozmowa',
    you: 'Ty',
    assistant: 'Pomoc',
    emptyState: {
      title: 'W czym możemy pomóc?',
      hint: 'Zadaj pytanie lub zgłoś problem'
    },
    input: {
      placeholder: 'Zadaj pytanie lub opisz problem...',
      send: 'Wyślij'
    },
    errors: {
      unauthorized: 'Zaloguj się, aby korzystać z Asystenta pomocy.',
      rateLimit: 'Zbyt wiele zapytań. Odczekaj chwilę i spróbuj ponownie.',
      serverError: 'Coś poszło nie tak po naszej stronie. Spróbuj ponownie później.',
      network: 'Brak połączenia. Sprawdź połączenie z internetem.'
    }
  },
  errors: {
    details: 'Szczegóły',
    offline: 'Nie można połączyć się z serwerem — sprawdź połączenie',
    serverTrouble: 'Serwer ma problem — spróbuj ponownie później',
    refused: 'Serwer odrzucił żądanie',
    interrupted: 'Odpowiedź została przerwana — spróbuj ponownie',
    answerTooSlow: 'Odpowiedź trwała zbyt długo i została przerwana — spróbuj ponownie',
    serverSentTooMuch: 'Serwer przesłał więcej, niż aplikacja przyjmuje — to błąd po jego stronie',
    serverTooSlow: 'Serwer zbyt długo nie odpowiadał — spróbuj ponownie',
    outcomeUnknown: 'Serwer nie potwierdził żądania; mogło zostać wykonane — sprawdź, zanim spróbujesz ponownie',
    accountMayExist: 'Konto mogło zostać utworzone — spróbuj zalogować się tym adresem, zanim zarejestrujesz się ponownie',
    signIn: 'Zaloguj się ponownie',
    signInFirst: 'Najpierw się zaloguj',
    rateLimit: 'Zbyt wiele żądań — odczekaj chwilę i spróbuj ponownie',
    storage: 'Nie udało się odczytać ani zapisać danych',
    keychainLocked: 'Systemowy pęk kluczy jest zablokowany — odblokuj go, aby użyć zapisanego logowania',
    keychainSilent: 'Systemowy pęk kluczy nie odpowiedział — do tego czasu nikt nie jest zalogowany',
    configuration: 'Brakuje ustawienia lub jest ono nieprawidłowe',
    notFound: 'Nie znaleziono — mogło zostać usunięte',
    internal: 'Coś poszło nie tak — spróbuj ponownie',
    unknown: 'Coś poszło nie tak',
    notAnExport: 'Ten plik nie jest eksportem Lanternix',
    unsendable: 'Ten tekst zawiera znak, którego nie można wysłać (znak NUL lub uszkodzony znak)',
    unsendableLength: 'Ten tekst jest za długi, by go wysłać: wiadomość może mieć najwyżej {max} MB',
    tooLong: {
      name: 'Nazwa asystenta może mieć najwyżej {max} bajtów (litery z ogonkami i spoza alfabetu łacińskiego zajmują 2 lub więcej)',
      description: 'Opis może mieć najwyżej {max} bajtów (litery z ogonkami i spoza alfabetu łacińskiego zajmują 2 lub więcej)',
      systemPrompt: 'Prompt systemowy może mieć najwyżej {max} bajtów (litery z ogonkami i spoza alfabetu łacińskiego zajmują 2 lub więcej)',
      title: 'Tytuł może mieć najwyżej {max} znaków',
      message: 'Wiadomość może mieć najwyżej {max} bajtów (litery z ogonkami i spoza alfabetu łacińskiego zajmują 2 lub więcej)',
      other: 'Tekst jest za długi (limit to {max})'
    },
    empty: {
      name: 'Nazwa asystenta nie może być pusta',
      title: 'Tytuł nie może być pusty',
      message: 'Wiadomość nie może być pusta',
      other: 'Tekst nie może być pusty'
    }
  }
};
