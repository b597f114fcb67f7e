#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace kavo {

// The user's seven preferences, kept in an INI file (by default
// $XDG_CONFIG_HOME/kavo/kavo.conf, else ~/.config/kavo/kavo.conf). Every change is written
// through at once; reading never writes. Lives on the main thread.
class AppSettings : public QObject {
    Q_OBJECT
public:
    enum class DestinationMode { alongside, sameFolder, custom };
    enum class ConflictPolicy { ask, rename, overwrite, skip };

    static constexpr std::array<DestinationMode, 3> allDestinationModes = {
        DestinationMode::alongside, DestinationMode::sameFolder, DestinationMode::custom};
    static constexpr std::array<ConflictPolicy, 4> allConflictPolicies = {
        ConflictPolicy::ask, ConflictPolicy::rename, ConflictPolicy::overwrite, ConflictPolicy::skip};

    static constexpr const char* destinationModeKey = "kavo.destinationMode";
    static constexpr const char* customDestinationPathKey = "kavo.customDestinationPath";
    static constexpr const char* conflictPolicyKey = "kavo.conflictPolicy";
    static constexpr const char* revealInFinderKey = "kavo.revealInFinder";
    static constexpr const char* notifyOnFinishKey = "kavo.notifyOnFinish";
    static constexpr const char* rememberPasswordsKey = "kavo.rememberPasswords";
    static constexpr const char* skipJunkFilesKey = "kavo.skipJunkFiles";

    static std::string_view rawValue(DestinationMode mode);
    static std::string_view rawValue(ConflictPolicy policy);
    // Exact, case-sensitive matches of the raw values.
    static std::optional<DestinationMode> destinationModeFromRaw(std::string_view raw);
    static std::optional<ConflictPolicy> conflictPolicyFromRaw(std::string_view raw);

    // The settings file's place: $XDG_CONFIG_HOME/kavo/kavo.conf, with ~/.config when the
    // variable is unset, empty or not absolute.
    static QString defaultFilePath();

    // Reads the file at `filePath` (which need not exist).
    explicit AppSettings(const QString& filePath = defaultFilePath(), QObject* parent = nullptr);
    ~AppSettings() override;

    DestinationMode destinationMode() const { return destinationMode_; }
    QString customDestinationPath() const { return customDestinationPath_; }
    ConflictPolicy conflictPolicy() const { return conflictPolicy_; }
    bool revealInFinder() const { return revealInFinder_; }
    bool notifyOnFinish() const { return notifyOnFinish_; }
    bool rememberPasswords() const { return rememberPasswords_; }
    bool skipJunkFiles() const { return skipJunkFiles_; }

    void setDestinationMode(DestinationMode mode);
    void setCustomDestinationPath(const QString& path);
    void setConflictPolicy(ConflictPolicy policy);
    void setRevealInFinder(bool on);
    void setNotifyOnFinish(bool on);
    void setRememberPasswords(bool on);
    void setSkipJunkFiles(bool on);

    // Every preference back to its default, each written (not removed).
    void resetToDefaults();

    // The custom folder when it is set and names an existing folder.
    std::optional<std::filesystem::path> customDestinationURL() const;
    // The folder an archive is extracted into under the current destination mode. Only
    // computed: nothing is created or tested besides the custom folder.
    std::filesystem::path destination(const std::filesystem::path& archive) const;

    // Readers of stored text: a switch is "true" or "false" exactly, an enumeration its raw
    // value exactly; anything else, or nothing, gives the default.
    static bool readSwitch(const QVariant& stored, bool fallback);
    static DestinationMode readDestinationMode(const QVariant& stored, DestinationMode fallback);
    static ConflictPolicy readConflictPolicy(const QVariant& stored, ConflictPolicy fallback);

    // Writes pending changes to the file now (they are written on destruction anyway).
    void sync();

signals:
    void destinationModeChanged();
    void customDestinationPathChanged();
    void conflictPolicyChanged();
    void revealInFinderChanged();
    void notifyOnFinishChanged();
    void rememberPasswordsChanged();
    void skipJunkFilesChanged();

private:
    std::unique_ptr<QSettings> store_;
    DestinationMode destinationMode_ = DestinationMode::alongside;
    QString customDestinationPath_;
    ConflictPolicy conflictPolicy_ = ConflictPolicy::rename;
    bool revealInFinder_ = true;
    bool notifyOnFinish_ = true;
    bool rememberPasswords_ = true;
    bool skipJunkFiles_ = true;
};

}  // namespace kavo
