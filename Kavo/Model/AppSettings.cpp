/*
 * Keeps the preferences in memory and mirrors each one to an INI store. The constructor fills the
 * fields through the read functions, which turn missing or unknown text into a default. From then
 * on the getters answer from the fields and the store is only written. Every setter updates its
 * field, emits a signal if the value changed, and writes the field out. The destination functions
 * combine these fields with an archive's path to work out the extraction folder.
 */
#include "AppSettings.h"

#include <QDir>
#include <QFile>

#include "PathNames.h"

namespace kavo {
namespace {

// Has to agree with the field initialisers in the class and with the values resetToDefaults
// passes.
constexpr bool defaultSwitch = true;

QString rawText(std::string_view raw) { return QString::fromUtf8(raw.data(), qsizetype(raw.size())); }

}  // namespace

std::string_view AppSettings::rawValue(DestinationMode mode) {
    switch (mode) {
    case DestinationMode::alongside: return "alongside";
    case DestinationMode::sameFolder: return "sameFolder";
    case DestinationMode::custom: return "custom";
    }
    // Reached only by a value outside the enumeration; it then counts as the default mode.
    return "alongside";
}

std::string_view AppSettings::rawValue(ConflictPolicy policy) {
    switch (policy) {
    case ConflictPolicy::ask: return "ask";
    case ConflictPolicy::rename: return "rename";
    case ConflictPolicy::overwrite: return "overwrite";
    case ConflictPolicy::skip: return "skip";
    }
    return "rename";
}

// Searches by way of rawValue, so each spelling is kept in one place. A new mode must also join
// allDestinationModes, or its text would be written but read back as the fallback.
std::optional<AppSettings::DestinationMode> AppSettings::destinationModeFromRaw(std::string_view raw) {
    for (DestinationMode mode : allDestinationModes)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

std::optional<AppSettings::ConflictPolicy> AppSettings::conflictPolicyFromRaw(std::string_view raw) {
    for (ConflictPolicy policy : allConflictPolicies)
        if (rawValue(policy) == raw) return policy;
    return std::nullopt;
}

QString AppSettings::defaultFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is ignored, since it would make the file's place depend on the working
    // directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/kavo/kavo.conf");
}

// The INI format hands every value back as text, so each reader compares text exactly.
bool AppSettings::readSwitch(const QVariant& stored, bool fallback) {
    // QSettings reads an unquoted INI value with commas as a string list; the type check sends
    // that to the fallback too.
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) return fallback;
    const QString text = stored.toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    return fallback;
}

AppSettings::DestinationMode AppSettings::readDestinationMode(const QVariant& stored, DestinationMode fallback) {
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) return fallback;
    return destinationModeFromRaw(stored.toString().toStdString()).value_or(fallback);
}

AppSettings::ConflictPolicy AppSettings::readConflictPolicy(const QVariant& stored, ConflictPolicy fallback) {
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) return fallback;
    return conflictPolicyFromRaw(stored.toString().toStdString()).value_or(fallback);
}

AppSettings::AppSettings(const QString& filePath, QObject* parent)
    : QObject(parent), store_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {
    // The fields are assigned directly rather than through the setters, so loading emits no signal
    // and writes nothing. Unusable text stays in the file until the matching setter runs.
    destinationMode_ = readDestinationMode(store_->value(destinationModeKey), DestinationMode::alongside);
    const QVariant path = store_->value(customDestinationPathKey);
    customDestinationPath_ = path.typeId() == QMetaType::QString ? path.toString() : QString();
    conflictPolicy_ = readConflictPolicy(store_->value(conflictPolicyKey), ConflictPolicy::rename);
    revealInFinder_ = readSwitch(store_->value(revealInFinderKey), defaultSwitch);
    notifyOnFinish_ = readSwitch(store_->value(notifyOnFinishKey), defaultSwitch);
    rememberPasswords_ = readSwitch(store_->value(rememberPasswordsKey), defaultSwitch);
    skipJunkFiles_ = readSwitch(store_->value(skipJunkFilesKey), defaultSwitch);
}

AppSettings::~AppSettings() = default;

void AppSettings::sync() { store_->sync(); }

// Each setter changes the value (observers are told) and then writes what it now holds.
void AppSettings::setDestinationMode(DestinationMode mode) {
    if (destinationMode_ != mode) {
        destinationMode_ = mode;
        emit destinationModeChanged();
    }
    // Writes the field, not the argument: a slot run by the signal may have called this setter
    // again. If mode is custom and a slot switches to sameFolder, the outer call also writes
    // sameFolder. The write happens even when nothing changed, which puts a default into the file
    // explicitly.
    store_->setValue(destinationModeKey, rawText(rawValue(destinationMode_)));
}

void AppSettings::setCustomDestinationPath(const QString& path) {
    if (customDestinationPath_ != path) {
        customDestinationPath_ = path;
        emit customDestinationPathChanged();
    }
    store_->setValue(customDestinationPathKey, customDestinationPath_);
}

void AppSettings::setConflictPolicy(ConflictPolicy policy) {
    if (conflictPolicy_ != policy) {
        conflictPolicy_ = policy;
        emit conflictPolicyChanged();
    }
    store_->setValue(conflictPolicyKey, rawText(rawValue(conflictPolicy_)));
}

// Same order as the setters above. The text is spelled out because readSwitch accepts only these
// two words.
#define KAVO_SWITCH_SETTER(setter, field, key, signal)                         \
    void AppSettings::setter(bool on) {                                        \
        if (field != on) {                                                     \
            field = on;                                                        \
            emit signal();                                                     \
        }                                                                      \
        store_->setValue(key, field ? QStringLiteral("true") : QStringLiteral("false")); \
    }
KAVO_SWITCH_SETTER(setRevealInFinder, revealInFinder_, revealInFinderKey, revealInFinderChanged)
KAVO_SWITCH_SETTER(setNotifyOnFinish, notifyOnFinish_, notifyOnFinishKey, notifyOnFinishChanged)
KAVO_SWITCH_SETTER(setRememberPasswords, rememberPasswords_, rememberPasswordsKey, rememberPasswordsChanged)
KAVO_SWITCH_SETTER(setSkipJunkFiles, skipJunkFiles_, skipJunkFilesKey, skipJunkFilesChanged)
#undef KAVO_SWITCH_SETTER

void AppSettings::resetToDefaults() {
    // Going through the setters emits signals only for values that differ, yet writes every key.
    setDestinationMode(DestinationMode::alongside);
    setCustomDestinationPath(QString());
    setConflictPolicy(ConflictPolicy::rename);
    setRevealInFinder(true);
    setNotifyOnFinish(true);
    setRememberPasswords(true);
    setSkipJunkFiles(true);
}

std::optional<std::filesystem::path> AppSettings::customDestinationURL() const {
    if (customDestinationPath_.isEmpty()) return std::nullopt;
    // encodeName gives the bytes the file system uses for the name.
    std::filesystem::path folder(QFile::encodeName(customDestinationPath_).toStdString());
    std::error_code error;
    // The error_code overload reports a missing or unreachable folder as false instead of
    // throwing.
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

// For /a/photos.zip with the name reduced to photos, alongside gives /a/photos, sameFolder gives
// /a, and custom with /out gives /out/photos. If /out is unset or no longer a folder, custom gives
// /a/photos as well; this is tested again on each call.
std::filesystem::path AppSettings::destination(const std::filesystem::path& archive) const {
    const std::filesystem::path name = deletingLastExtension(archive.filename());
    const std::filesystem::path parent = archive.parent_path();
    switch (destinationMode_) {
    case DestinationMode::sameFolder: return parent;
    case DestinationMode::custom:
        if (auto folder = customDestinationURL()) return *folder / name;
        return parent / name;
    case DestinationMode::alongside: break;
    }
    return parent / name;
}

}  // namespace kavo
