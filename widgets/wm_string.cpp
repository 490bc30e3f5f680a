// widgets/wm_string.cpp: the engine text table: the engine's own interface words by number,
// in English and in Russian. The Russian column keeps each English text's ";" items, "\n"
// lines and leading "!", so a dialog's buttons, a menu's items and a blinking question stay
// the same in both languages; the compiler checks that below.
#include "widgets/wm_string.h"

#include <cstring>
#include <iterator>

#include "base/kprofile.h"
#include "base/text_table.h"

// [SECTION] The table
static constexpr text_row texts[] = {
    // Dialog buttons and captions
    {0, "OK", "OK"},
    {1, "OK;Cancel", "OK;Отмена"},
    {2, "Cancel", "Отмена"},
    {3, "Yes;No", "Да;Нет"},
    {4, "YES", "ДА"},
    {5, "NO", "НЕТ"},
    {6, "ON", "ВКЛ"},
    {7, "OFF", "ВЫКЛ"},
    {8, "Close", "Закрыть"},
    {9, "Reset", "Сброс"},
    {10, "Reset all", "Сбросить всё"},
    {11, "Load", "Загрузить"},
    {12, "Save", "Сохранить"},
    {13, "Info", "Инфо"},
    {14, "Auto", "Авто"},
    {15, "Find", "Найти"},
    {16, "Edit", "Правка"},
    {17, "New", "Новый"},
    {18, "Delete", "Удалить"},
    {19, "Rename", "Переименовать"},
    {20, "Rename file", "Переименовать файл"},
    // The second of each pair is the short form for a narrow button
    {21, "Cut", "Вырезать"},
    {22, "Cut", "Вырез."},
    {23, "Copy", "Копировать"},
    {24, "Copy", "Копир."},
    {25, "Copy all", "Копировать всё"},
    {26, "Paste", "Вставить"},
    {27, "Paste", "Встав."},
    // File dialog and log
    {28, "Create directory", "Создать папку"},
    {29, "Delete current directory", "Удалить текущую папку"},
    {30, "recursively", "рекурсивно"},
    {31, "Error", "Ошибка"},
    {32, "not found", "не найден"},
    {33, "Log", "Журнал"},
    {34, "Save log", "Сохранить журнал"},
    {35, "Send log", "Отправить журнал"},
    {36, "System export", "Системный экспорт"},
    {37, "Open in...", "Открыть в..."},
    {38, "System import", "Системный импорт"},
    {39, "Select file to export", "Выберите файл для экспорта"},
    // Units
    {40, "ms", "мс"},
    {41, "s", "с"},
    {42, "min", "мин"},
    {43, "Hz", "Гц"},
    {44, "Inch", "Дюйм"},
    {45, "dB", "дБ"},
    {46, "bit", "бит"},
    {47, "bytes", "байт"},
    // Preferences
    {48, "Preferences", "Настройки"},
    {49,
     "!Some preferences changed.\nYou must restart the program\nto apply these changes.\n"
     "Restart now?",
     "!Настройки были изменены.\nНужно перезапустить программу для\nактивации новых настроек.\n"
     "Перезапустить сейчас?"},
    {50, "Interface", "Интерфейс"},
    {51, "Audio", "Звук"},
    {52, "Video", "Видео"},
    {53, "Camera", "Камера"},
    {54, "Back", "Задняя"},
    {55, "Front", "Передняя"},
    {56, "Max FPS", "Макс. FPS"},
    {57, "Rotation", "Поворот"},
    {58, "Rotation (counterclockwise)", "Поворот (против часовой стрелки)"},
    {59, "Camera rotation", "Поворот камеры"},
    {60, "Cam rotation (counterclockwise)", "Поворот камеры (против час. стрелки)"},
    {61, "Camera mode", "Режим камеры"},
    {62, "Double click", "Двойной щелчок"},
    {63, "Control type", "Тип управления"},
    {64, "Fingers", "Пальцы"},
    {65, "Pen or Mouse", "Перо или мышь"},
    {66, "Zoom buttons", "Кнопки масштаба"},
    {67, "Zoom buttons", "Кн. масштаба"},
    {68, "Text keyboard", "Текстовая клавиатура"},
    {69, "Hide system bars", "Скрыть системные панели"},
    {70, "Window parameters", "Параметры окна"},
    {71, "Default window width:", "Ширина окна по умолчанию:"},
    {72, "Default window height:", "Высота окна по умолчанию:"},
    {73, "Fullscreen", "Во весь экран"},
    {74, "Select a color theme", "Выберите цветовую тему"},
    {75, "Set UI scale", "Задать масштаб интерфейса"},
    {76, "Shortcuts", "Горячие клавиши"},
    {77, "Shortcuts", "Клавиши"},
    {78, "Scale", "Масштаб"},
    {79, "Color theme", "Цветовая тема"},
    {80, "!You must restart the program to see the new color theme.\nRestart now?",
     "!Чтобы увидеть новые цвета, нужно перезапустить программу.\nПерезапустить сейчас?"},
    {81, "Fonts", "Шрифты"},
    {82, "Middle mono (pat.editor)", "Средний моноширинный (ред. паттернов)"},
    {83, "Big (main)", "Большой (основной)"},
    {84, "Small (controllers)", "Маленький (контроллеры)"},
    {85, "Language", "Язык"},
    // Audio preferences
    {86, "Driver", "Драйвер"},
    {87, "Output", "Выход"},
    {88, "Input", "Вход"},
    {89, "Buffer", "Буфер"},
    {90, "Sample rate", "Частота дискретизации"},
    {91, "Device", "Устройство"},
    {92, "Input device", "Устройство ввода"},
    {93, "Audio buffer size", "Размер аудиобуфера"},
    {94, "ASIO options", "Параметры ASIO"},
    {95, "First output channel:", "Первый канал выхода:"},
    {96, "First input channel:", "Первый канал входа:"},
    {97, "Options", "Параметры"},
    {98, "Additional options", "Дополнительные параметры"},
    {99, "Add. ASIO options", "Доп. параметры ASIO"},
    {100, "Current driver", "Текущий драйвер"},
    {101, "Current sample rate", "Текущая частота дискретизации"},
    {102, "Current latency", "Текущая задержка"},
    // Shortcuts editor
    {103, "Action:", "Действие:"},
    {104, "Shortcuts (kbd+MIDI):", "Горячие клавиши (клав.+MIDI):"},
    {105, "Shortcut", "Сочетание клавиш"},
    {106, "Reset to defaults", "Восстановить по умолчанию"},
    {107, "Enter the shortcut", "Введите сочетание клавиш"},
    // UI scale and colour theme
    {108, "Auto scale", "Автомасштаб"},
    {109, "PPI (Pixels Per Inch)", "PPI (пикселей на дюйм)"},
    {110, "Button scale (norm.=256)", "Масштаб кнопок (норм.=256)"},
    {111, "Font scale (norm.=256)", "Масштаб шрифта (норм.=256)"},
    {112, "Button", "Кнопка"},
    {113, "Red", "Красный"},
    {114, "Green", "Зелёный"},
    {115, "Blue", "Синий"},
    {116, "Hide recent files", "Скрыть недавние файлы"},
    {117, "Show hidden files", "Показывать скрытые файлы"},
    // Item lists of menu buttons
    {118, "OFF\nON", "Выкл\nВкл"},
    {119, "Auto\nON\nOFF", "Авто\nВкл\nВыкл"},
    {120, "Auto\nYES\nNO", "Авто\nДА\nНЕТ"},
    {121, "Auto\nFingers\nPen or Mouse", "Авто\nПальцы\nПеро или мышь"},
    // File dialog
    {122, "Name:", "Имя:"},
    {123, "Path:", "Путь:"},
    {124, "Recent:", "Недавние:"},
    {125, "!Please enter the file name", "!Введите имя файла"},
    {126, "!The file is empty or does not exist", "!Файл пустой или не существует"},
    {127, "Overwrite", "Записать поверх"},
};
// Ids index the array directly as texts[id], so the row count must equal WM_STRINGS_NUM from
// wm_string.h: a row added or removed without changing that constant stops the build here, rather
// than leaving an id past the end or a NULL for an existing text. A new text takes the next
// number, 128, and the constant becomes 129.
static_assert(std::size(texts) == WM_STRINGS_NUM, "one row per text number");
// text_rows_agree runs at compile time over the whole table. Number order is what makes texts[id]
// the row numbered id, because the lookup never reads the number field. The Russian rule keeps the
// counts equal: row 1 "OK;Cancel" and its Russian text each hold one ';', so a dialog built from
// it has two buttons in either language. Row 118 has one '\n' in both columns, giving two menu
// items. Rows 49, 80, 125 and 126 start with '!' in both columns.
static_assert(text_rows_agree(texts), "rows in number order; Russian keeps the items, lines and '!'");

// [SECTION] Lookup

const char* wm_get_string(uint32_t id) {
    // id is unsigned, so one comparison rejects every value outside 0..127, including what a
    // negative int becomes after conversion. Callers get NULL and must test for it before printing
    // or measuring the text.
    if (id >= WM_STRINGS_NUM) return nullptr;
    // The language pointer is only read here; it is neither kept nor freed.
    const char* lang = klocale_get_lang();  // asked every time: a language change shows at once
    // strstr matches "ru_" anywhere in the string, so "ru_RU" or "ru_UA" picks the Russian column,
    // while NULL, "en_US" or a bare "ru" without the underscore falls to English. Rows with equal
    // English texts, such as 21 and 22 "Cut", differ only in Russian, where the second is the
    // short form for a narrow button. The id, not the text, chooses between them.
    return lang && strstr(lang, "ru_") ? texts[id].ru : texts[id].en;
}
