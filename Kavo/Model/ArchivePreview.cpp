// The preview of one archive's entries, and the model's use of the password store.
#include "MainViewModelInternals.h"
#include "PathNames.h"
#include "Support/Cancellation.h"
#include "UserTexts.h"

namespace kavo {
namespace {

// The key is the last path component alone, so /a/x.zip and /b/x.zip share the account x.zip.
std::string accountOf(const std::filesystem::path& archive) { return archive.filename().native(); }

bool isPasswordFailure(const ArchiveError& error) {
    return error.kind() == ArchiveError::Kind::passwordRequired || error.kind() == ArchiveError::Kind::wrongPassword;
}

}  // namespace

// Saving runs on the password worker, so a slow keyring does not hold up the caller. The job
// captures the store, account and password by value and does not touch the model.
void MainViewModel::storePassword(const std::filesystem::path& archive, std::string password) {
    if (!passwordStore_) return;
    internals_->passwordWorker->post([store = passwordStore_, account = accountOf(archive), password = std::move(password)] {
        try {
            store->save(password, account);
        } catch (const std::exception&) {
            // A keyring that cannot keep it changes nothing else.
        }
    });
}

void MainViewModel::forgetPassword(const std::filesystem::path& archive) {
    if (!passwordStore_) return;
    internals_->passwordWorker->post([store = passwordStore_, account = accountOf(archive)] {
        try {
            store->remove(account);
        } catch (const std::exception&) {
        }
    });
}

// Setting an equal value emits nothing, so callers can reset every field without checking it
// first.
#define KAVO_PREVIEW_SETTER(setter, Type, field, signal) \
    void MainViewModel::setter(Type value) {             \
        if (field == value) return;                      \
        field = std::move(value);                        \
        emit signal();                                   \
    }
KAVO_PREVIEW_SETTER(setPreviewEntries, std::vector<ArchiveEntry>, previewEntries_, previewEntriesChanged)
KAVO_PREVIEW_SETTER(setPreviewError, std::optional<QString>, previewError_, previewErrorChanged)
KAVO_PREVIEW_SETTER(setPreviewLoading, bool, previewLoading_, previewLoadingChanged)
KAVO_PREVIEW_SETTER(setPreviewURL, std::optional<std::filesystem::path>, previewURL_, previewURLChanged)
KAVO_PREVIEW_SETTER(setPreviewNeedsPassword, bool, previewNeedsPassword_, previewNeedsPasswordChanged)
KAVO_PREVIEW_SETTER(setPreviewPasswordPrompt, std::optional<PreviewPasswordPrompt>, previewPasswordPrompt_,
                    previewPasswordPromptChanged)
KAVO_PREVIEW_SETTER(setPreviewPasswordError, std::optional<QString>, previewPasswordError_, previewPasswordErrorChanged)
#undef KAVO_PREVIEW_SETTER

void MainViewModel::loadPreview(const std::filesystem::path& url) {
    // A fresh load drops the prompt of the archive before it. submitPreviewPassword calls
    // listPreview directly instead, which keeps its prompt open until the result is known.
    setPreviewPasswordError(std::nullopt);
    setPreviewPasswordPrompt(std::nullopt);
    listPreview(url, std::nullopt, true);
}

// Each listing has its own generation: a later one stops the wait of the earlier, and
// whatever the earlier still delivers is dropped.
void MainViewModel::listPreview(const std::filesystem::path& url, std::optional<std::string> password, bool allowStore) {
    const std::uint64_t generation = ++internals_->previewGeneration;
    internals_->typedPreviewPassword.reset();
    auto& listings = internals_->listings;
    // Erasing a listing joins its thread, so only those that have finished are erased. Joining a
    // running one here would block the caller; it is merely asked to stop.
    std::erase_if(listings, [](const Internals::Listing& listing) { return listing.done->load(); });
    for (auto& listing : listings) listing.thread.request_stop();

    setPreviewURL(url);
    setPreviewLoading(true);
    setPreviewError(std::nullopt);
    setPreviewNeedsPassword(false);
    setPreviewEntries({});
    // Such a path reaches neither the engine nor the password store. The generation has already
    // been raised, so earlier listings stay dropped.
    if (!isUtf8Path(url)) {
        setPreviewError(QString::fromUtf8(texts::pathNotUtf8));
        setPreviewLoading(false);
        return;
    }
    // The store is asked only when no password was given and the caller allows it; otherwise
    // listing starts right away.
    if (password || !allowStore || !passwordStore_) {
        startListing(generation, url, std::move(password));
        return;
    }
    internals_->passwordWorker->post([this, store = passwordStore_, url, generation] {
        std::optional<std::string> stored;
        try {
            stored = store->load(accountOf(url));
        } catch (const std::exception&) {
            // A failed lookup counts as nothing stored.
        }
        postToModel(this, [this, url, generation, stored] {
            // The user may have moved on during the lookup: if it began as generation 4 and
            // another archive made it 5, no listing is started for 4.
            if (generation == internals_->previewGeneration) startListing(generation, url, stored);
        });
    });
}

void MainViewModel::startListing(std::uint64_t generation, const std::filesystem::path& url,
                                 std::optional<std::string> password) {
    Internals::Listing listing;
    // The thread holds its own copies, including the handle to the done flag, because the local
    // listing is moved into the list while the thread may already be running. Failures are carried
    // back as values, since an exception leaving the thread function would terminate the program.
    listing.thread = std::jthread([this, engine = engine_, url, password, generation, done = listing.done](std::stop_token stop) {
        std::vector<ArchiveEntry> entries;
        std::optional<ArchiveError> failure;
        std::optional<QString> other;
        try {
            entries = engine->list(url, password, stop);
        } catch (const ArchiveError& error) {
            failure = error;
        } catch (const CancellationError&) {
            done->store(true);
            return;  // a later listing took its place
        } catch (const std::exception& error) {
            other = QString::fromStdString(error.what());
        }
        postToModel(this, [this, generation, url, password, entries = std::move(entries), failure, other]() mutable {
            previewListed(generation, url, password, std::move(entries), std::move(failure), std::move(other));
        });
        // Set as the last step, so the join made when listPreview erases this entry is short.
        done->store(true);
    });
    internals_->listings.push_back(std::move(listing));
}

void MainViewModel::previewListed(std::uint64_t generation, const std::filesystem::path& url,
                                  const std::optional<std::string>& password, std::vector<ArchiveEntry> entries,
                                  std::optional<ArchiveError> failure, std::optional<QString> otherFailure) {
    if (generation != internals_->previewGeneration) return;
    // Taken out whatever the result, so a rejected password is not kept for a later one.
    auto typed = std::exchange(internals_->typedPreviewPassword, std::nullopt);
    if (!failure && !otherFailure) {
        setPreviewEntries(std::move(entries));
        setPreviewPasswordError(std::nullopt);
        setPreviewPasswordPrompt(std::nullopt);
        // Only a password typed for this very listing is saved, and only after it worked; one that
        // came from the store is not written again.
        if (typed && typed->first == generation && settings_->rememberPasswords()) storePassword(url, typed->second);
    } else if (failure && isPasswordFailure(*failure)) {
        // With a password the attempt was wrong, and the prompt says so. Without one the archive
        // merely needs a password, so no error is shown.
        if (password) {
            // A stored password that no longer opens the archive is forgotten.
            forgetPassword(url);
            setPreviewPasswordError(QString::fromStdString(ArchiveError::wrongPassword().userMessage()));
        } else {
            setPreviewPasswordError(std::nullopt);
        }
        setPreviewNeedsPassword(true);
        // An open prompt is kept with its id, so after a wrong attempt only the error text
        // changes.
        if (!previewPasswordPrompt_) setPreviewPasswordPrompt(PreviewPasswordPrompt{QUuid::createUuid(), url});
    } else if (failure) {
        setPreviewError(QString::fromStdString(failure->userMessage()));
    } else {
        setPreviewError(otherFailure);
    }
    setPreviewLoading(false);
}

// Lets the user ask again after cancelling; it does nothing without a previewed archive or while a
// prompt is open.
void MainViewModel::requestPreviewPassword() {
    if (!previewURL_ || previewPasswordPrompt_) return;
    setPreviewPasswordError(std::nullopt);
    setPreviewPasswordPrompt(PreviewPasswordPrompt{QUuid::createUuid(), *previewURL_});
}

void MainViewModel::submitPreviewPassword(const QString& password) {
    if (!previewPasswordPrompt_) return;
    // A copy, because signals emitted during listPreview could lead to the prompt being replaced.
    const std::filesystem::path url = previewPasswordPrompt_->url;
    std::string typed = password.toStdString();
    listPreview(url, typed, false);
    // Must follow listPreview, which clears this field and raises the generation the password is
    // paired with.
    internals_->typedPreviewPassword = std::pair{internals_->previewGeneration, std::move(typed)};
}

void MainViewModel::cancelPreviewPassword() {
    setPreviewPasswordPrompt(std::nullopt);
    setPreviewPasswordError(std::nullopt);
    // The archive is still locked after cancelling, so the flag stays set as long as one is
    // previewed.
    setPreviewNeedsPassword(previewURL_.has_value());
}

void MainViewModel::clearPreview() {
    ++internals_->previewGeneration;  // a listing still on its way is dropped
    internals_->typedPreviewPassword.reset();
    // These entries stay in the list; the next listPreview erases those that have finished.
    for (auto& listing : internals_->listings) listing.thread.request_stop();
    setPreviewURL(std::nullopt);
    setPreviewEntries({});
    setPreviewError(std::nullopt);
    setPreviewLoading(false);
    setPreviewNeedsPassword(false);
}

}  // namespace kavo
