/*
 * Decides at launch whether this process serves the desktop or hands its arguments to a running
 * instance, builds the services around one MainViewModel, and decides when the program may end.
 * The objects made by build exist only after start has returned nothing, so they must not be used
 * before that. Quitting rests on two flags, windowHidden_ and quitting_: with either set, the end
 * of the last active task leads to quitWhenIdle, which emits quitRequested once.
 */
#include "KavoApplication.h"

#include "AppDelegate.h"
#include "AppSettings.h"
#include "ApplicationService.h"
#include "DBusNotifier.h"
#include "DesktopFileManager.h"
#include "DesktopServicesFolderOpener.h"
#include "MainViewModel.h"
#include "OpenRequests.h"
#include "PasswordManager.h"
#include "Scheduler.h"
#include "SingleInstance.h"
#include "XPCConnectionProvider.h"
#include "XPCEngineProxy.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

namespace kavo {

namespace {

Q_LOGGING_CATEGORY(lcStart, "kavo.start", QtInfoMsg)

// How long quitting waits for the cancelled tasks' last records before the engine is told to go.
constexpr auto kQuitWait = std::chrono::seconds(5);

}  // namespace

KavoApplication::KavoApplication(QStringList uris, QObject* parent) : QObject(parent), uris_(std::move(uris)) {}

// The model holds plain pointers to the settings, scheduler, notifier and file manager, so it goes
// first, while they still exist. The delegate follows because it refers to the parked requests and
// the notifier, and then the proxy before the provider it was built on.
KavoApplication::~KavoApplication() {
    model_.reset();
    delegate_.reset();
    proxy_.reset();
    provider_.reset();
}

QStringList KavoApplication::launchUris(int argc, char** argv) {
    static const QRegularExpression uriLike(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QByteArray cwd;
    QStringList uris;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.isEmpty() || argument == "--gapplication-service") {
            continue;  // the bus started us; the request follows over the bus
        }
        const QString text = QString::fromUtf8(argument);
        if (argument.startsWith("kavo:") || argument.startsWith("file:") || uriLike.match(text).hasMatch()) {
            uris.append(text);
            continue;
        }
        QByteArray path = argument;
        if (!path.startsWith('/')) {
            if (cwd.isEmpty()) {
                cwd = QFile::encodeName(QDir::currentPath());
            }
            path = cwd + '/' + path;
        }
        // Byte for byte, so a name that is not UTF-8 reaches the model unchanged.
        uris.append(QStringLiteral("file://") + QString::fromLatin1(path.toPercentEncoding("/")));
    }
    return uris;
}

Scheduler& KavoApplication::scheduler() const {
    return *scheduler_;
}

// Returns an exit code when this process is done, 0 after handing over its items and 1 when the
// running instance did not answer, and nothing when the caller should go on to run the
// application.
std::optional<int> KavoApplication::start(const std::function<void()>& beforeRequests) {
    service_ = std::make_unique<ApplicationService>();
    QString error;
    switch (SingleInstance::claimOrForward(QDBusConnection::sessionBus(), *service_, uris_, &error)) {
    case SingleInstance::Role::forwarded:
        qCInfo(lcStart) << "handed" << uris_.size() << "items to the running kavo";
        return 0;
    case SingleInstance::Role::failed:
        qCCritical(lcStart).noquote() << "the running kavo did not answer:" << error;
        return 1;
    case SingleInstance::Role::standalone:
        qCInfo(lcStart) << "no session bus: running on its own";
        break;
    case SingleInstance::Role::primary:
        qCInfo(lcStart) << "serving" << ApplicationService::busName;
        break;
    }
    build();
    // The last moment to connect to the model and to activationRequested: requests handled after
    // this may emit right away.
    if (beforeRequests) {
        beforeRequests();
    }
    // The launch's own arguments first, then what other launches sent meanwhile.
    if (!uris_.isEmpty()) {
        service_->receive({ApplicationCall::Kind::open, uris_, {}, {}});
    }
    service_->setHandler([this](const ApplicationCall& call) { delegate_->handle(call); });
    // Needs the model from build; without a current one it would do nothing and the compression
    // would stay held.
    delegate_->handOverHeldCompression();
    notifier_->requestAuthorization();
    listUserFolders();
    return std::nullopt;
}

// Each object is made after those it is given: the scheduler before the parked requests, the
// notifier before the delegate, and the model last of all.
void KavoApplication::build() {
    scheduler_ = std::make_unique<TimerScheduler>();
    openRequests_ = std::make_unique<OpenRequests>(*scheduler_);
    settings_ = std::make_unique<AppSettings>();
    provider_ = std::make_shared<XPCConnectionProvider>();
    proxy_ = std::make_shared<XPCEngineProxy>(provider_);
    auto passwords = std::make_shared<KeychainPasswordStore>("com.kavo.archive");

    const QDBusConnection bus = QDBusConnection::sessionBus();
    folderOpener_ = std::make_unique<DesktopServicesFolderOpener>();
    notifier_ = std::make_unique<DBusNotifier>(bus);
    fileManager_ = std::make_unique<DesktopFileManager>(bus, *folderOpener_);
    delegate_ = std::make_unique<AppDelegate>(*openRequests_, notifier_.get());
    connect(delegate_.get(), &AppDelegate::activationRequested, this, &KavoApplication::activationRequested);

    MainViewModel::Dependencies dependencies;
    dependencies.engine = proxy_;
    dependencies.passwordStore = std::move(passwords);
    dependencies.settings = settings_.get();
    dependencies.scheduler = scheduler_.get();
    dependencies.notifier = notifier_.get();
    dependencies.fileManager = fileManager_.get();
    dependencies.maxConcurrent = 2;
    dependencies.maxPasswordRetries = 5;
    model_ = std::make_unique<MainViewModel>(std::move(dependencies));
    connect(model_.get(), &MainViewModel::hasActiveTasksChanged, this, [this] {
        // While the window is visible and no quit is under way, finished tasks leave the program
        // running.
        if ((windowHidden_ || quitting_) && !model_->hasActiveTasks()) {
            quitWhenIdle();
        }
    });
    // A question must not wait unseen behind a hidden window.
    for (const auto changed : {&MainViewModel::conflictChanged, &MainViewModel::pendingPasswordRequestChanged,
                               &MainViewModel::previewPasswordPromptChanged}) {
        // The signals tell only that something changed, so the pending questions are looked up
        // here. The activation makes AppWindows show the window and clear windowHidden_, so
        // further changes do not raise it again.
        connect(model_.get(), changed, this, [this] {
            if (windowHidden_ && (model_->conflict() || model_->pendingPasswordRequest() ||
                                  model_->previewPasswordPrompt())) {
                emit activationRequested(QString());
            }
        });
    }
    // Archives parked while no model existed go to it as soon as they are offered.
    connect(openRequests_.get(), &OpenRequests::offered, this, [this](const OpenRequests::Paths& pending) {
        // Copied first, because `pending` is a reference and consume may change the list it refers
        // to.
        const OpenRequests::Paths taken = pending;
        openRequests_->consume(taken);
        model_->extractArchives(taken);
    });
}

void KavoApplication::listUserFolders() {
    // Kept from the other platform, where it raises the access questions early; harmless here.
    QStringList folders;
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DesktopLocation,
                                QStandardPaths::DocumentsLocation}) {
        folders.append(QStandardPaths::writableLocation(location));
    }
    // Runs on a pool thread so that a slow folder does not delay the start. The list is captured
    // by value, so the work does not depend on this object.
    QThreadPool::globalInstance()->start([folders] {
        for (const QString& folder : folders) {
            if (!folder.isEmpty() && QFileInfo::exists(folder)) {
                (void)QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            }
        }
    });
}

void KavoApplication::requestQuit() {
    // A second request must not cancel again or start another timer.
    if (quitting_) {
        return;
    }
    // Set before cancelAll, because cancelling may end the last task at once, and the handler in
    // build quits only when it finds this flag or a hidden window.
    quitting_ = true;
    if (!model_ || !model_->hasActiveTasks()) {
        quitWhenIdle();
        return;
    }
    model_->cancelAll();
    // The limit for tasks that do not end after being cancelled. If they end sooner, the handler
    // in build has already asked to quit, and the call here emits nothing more.
    QTimer::singleShot(kQuitWait, this, [this] {
        qCWarning(lcStart) << "tasks still active after" << kQuitWait.count() << "s; quitting anyway";
        quitWhenIdle();
    });
}

void KavoApplication::setWindowHidden(bool hidden) {
    windowHidden_ = hidden;
    // With no active task there is no later change that could trigger the quit, so it happens
    // here. Otherwise the handler in build does it when the last task ends.
    if (hidden && model_ && !model_->hasActiveTasks()) {
        quitWhenIdle();
    }
}

void KavoApplication::quitWhenIdle() {
    // The task handler, the timeout, a hidden window and a direct quit can all lead here, some of
    // them in the same run, but listeners must hear of it once.
    if (!quitRequestedOnce_) {
        quitRequestedOnce_ = true;
        emit quitRequested();
    }
}

}  // namespace kavo
