/*
 * Runs Qt's colour dialog with this object's sixteen custom colours and, on Windows, wraps each
 * run in a guard for the registry key where Qt writes those colours. On construction the guard
 * records which levels of that key's path exist and copies the deepest key's values and subkeys
 * into a RegistryTree. On destruction it drops that key, writes the copy back if the key had
 * existed, and then removes each parent that was absent before and is now empty. Execute hands the
 * custom colours to the toolkit, runs the dialog and reads the colour and custom colours back only
 * on confirmation.
 */
#include "ColorDialog.h"

#include "ColorChannels.h"

#include <QColorDialog>

#ifdef Q_OS_WIN
#include <windows.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace {

// A registry key's values and subkeys, as read.
struct RegistryTree {
    struct Value {
        std::wstring name;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    std::vector<Value> values;
    std::vector<std::pair<std::wstring, RegistryTree>> keys;
};

// Copies a key recursively. A value or subkey that cannot be enumerated or opened is skipped, and
// a key whose info cannot be queried yields an empty tree. The reported longest name lengths leave
// out the terminating null, hence the extra character in each buffer.
RegistryTree ReadTree(HKEY key) {
    RegistryTree tree;
    DWORD keyCount = 0, longestKey = 0, valueCount = 0, longestName = 0, largestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &keyCount, &longestKey, nullptr, &valueCount,
                         &longestName, &largestData, nullptr, nullptr) != ERROR_SUCCESS)
        return tree;
    for (DWORD i = 0; i < valueCount; ++i) {
        RegistryTree::Value value{std::wstring(longestName + 1, L'\0'), 0, std::vector<BYTE>(largestData)};
        DWORD nameLength = longestName + 1;
        DWORD dataSize = largestData;
        if (RegEnumValueW(key, i, value.name.data(), &nameLength, nullptr, &value.type, value.data.data(),
                          &dataSize) != ERROR_SUCCESS)
            continue;
        // On return the lengths hold the actual name length and data size, so trimming drops the
        // buffer's spare room.
        value.name.resize(nameLength);
        value.data.resize(dataSize);
        tree.values.push_back(std::move(value));
    }
    for (DWORD i = 0; i < keyCount; ++i) {
        std::wstring name(longestKey + 1, L'\0');
        DWORD nameLength = longestKey + 1;
        HKEY child = nullptr;
        if (RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            continue;
        name.resize(nameLength);
        if (RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS)
            continue;
        tree.keys.emplace_back(name, ReadTree(child));
        RegCloseKey(child);
    }
    return tree;
}

// Creates missing subkeys on the way down; a failed value write is ignored, and a subkey that
// cannot be created is skipped with everything below it.
void WriteTree(HKEY key, const RegistryTree &tree) {
    for (const RegistryTree::Value &value : tree.values)
        RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(), DWORD(value.data.size()));
    for (const auto &[name, subtree] : tree.keys) {
        HKEY child = nullptr;
        if (RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &child, nullptr) !=
            ERROR_SUCCESS)
            continue;
        WriteTree(child, subtree);
        RegCloseKey(child);
    }
}

bool KeyExists(const wchar_t *path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool KeyIsEmpty(const wchar_t *path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // Starting at one makes a failed query count as not empty, so the key is then kept. A key that
    // cannot be opened also counts as not empty.
    DWORD keyCount = 1, valueCount = 1;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &keyCount, nullptr, nullptr, &valueCount, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return keyCount == 0 && valueCount == 0;
}

// Where Qt's colour dialog keeps its custom colours on Windows, written when
// the dialog goes; KeepNoToolkitSettings cannot move it out of the registry.
// This puts that one key back as it was, or removes it with the parents it
// needed, once the dialog is gone. Other programs' Qt settings beside it are
// not touched, even if they change while the dialog is open.
class CustomColorsRestorer {
public:
    CustomColorsRestorer() {
        for (std::size_t i = 0; i < kChain.size(); ++i)
            m_existed[i] = KeyExists(kChain[i]);
        HKEY key = nullptr;
        if (m_existed.back() &&
            RegOpenKeyExW(HKEY_CURRENT_USER, kChain.back(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            m_before = ReadTree(key);
            RegCloseKey(key);
        }
    }
    ~CustomColorsRestorer() {
        // Together these drop the key with everything the dialog wrote into it, so the snapshot is
        // written onto nothing rather than merged with the new content.
        RegDeleteTreeW(HKEY_CURRENT_USER, kChain.back());
        RegDeleteKeyW(HKEY_CURRENT_USER, kChain.back());
        HKEY key = nullptr;
        if (m_existed.back() && RegCreateKeyExW(HKEY_CURRENT_USER, kChain.back(), 0, nullptr, 0, KEY_WRITE,
                                                nullptr, &key, nullptr) == ERROR_SUCCESS) {
            WriteTree(key, m_before);
            RegCloseKey(key);
        }
        // Walks the parents deepest first, so that a parent emptied by deleting its child is then
        // seen as empty. With four entries the loop visits indices 2, 1 and 0; the last entry is
        // handled above.
        for (std::size_t i = kChain.size() - 1; i-- > 0;)
            if (!m_existed[i] && KeyIsEmpty(kChain[i]))
                RegDeleteKeyW(HKEY_CURRENT_USER, kChain[i]);
    }
    CustomColorsRestorer(const CustomColorsRestorer &) = delete;
    CustomColorsRestorer &operator=(const CustomColorsRestorer &) = delete;

private:
    static constexpr std::array<const wchar_t *, 4> kChain = {
        L"Software\\QtProject", L"Software\\QtProject\\OrganizationDefaults",
        L"Software\\QtProject\\OrganizationDefaults\\Qt",
        L"Software\\QtProject\\OrganizationDefaults\\Qt\\customColors"};
    std::array<bool, kChain.size()> m_existed{};
    RegistryTree m_before;
};

} // namespace
#endif

bool SystemColorDialog::Execute() {
#ifdef Q_OS_WIN
    const CustomColorsRestorer restorer; // outlives the dialog
#endif
    // The toolkit keeps custom colours for the whole process; hand it ours.
    for (int i = 0; i < CustomColorCount; ++i)
        QColorDialog::setCustomColor(i, QColor::fromRgb(m_customColors[i]));

    QColorDialog dialog(RgbToQColor(Color()), m_owner);
    // On cancel neither Color() nor m_customColors change.
    if (dialog.exec() != QDialog::Accepted)
        return false;

    setColor(QColorToRgb(dialog.selectedColor()));
    // Read back so that the next Execute hands the user's edited custom colours to the toolkit
    // again.
    for (int i = 0; i < CustomColorCount; ++i)
        m_customColors[i] = QColorDialog::customColor(i).rgb();
    return true;
}
