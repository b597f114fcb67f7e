/*
 * Runs OpenRequests on a manual clock, so its repeated offers of pending paths can be checked to
 * the millisecond without real waiting. The fixture records each offer with its time and can
 * consume the paths from inside the signal, as a ready receiver would. Compressions are held apart
 * from these paths and handed out once.
 */
#include "ManualScheduler.h"
#include "OpenRequests.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace kavo {
namespace {

using Paths = OpenRequests::Paths;

struct Offer {
    std::chrono::milliseconds at;
    Paths pending;
    bool operator==(const Offer&) const = default;
};

void PrintTo(const Offer& o, std::ostream* os) { *os << o.at.count() << "ms:" << o.pending.size(); }

class OpenRequestsTest : public ::testing::Test {
protected:
    OpenRequestsTest() {
        QObject::connect(&requests, &OpenRequests::offered, [this](const Paths& pending) {
            offers.push_back({clock.now(), pending});
            if (consumeOnOffer) requests.consume(pending);
        });
    }

    ManualScheduler clock;
    // Built on clock, which therefore has to be declared above it.
    OpenRequests requests{clock};
    std::vector<Offer> offers;
    bool consumeOnOffer = false;
};

TEST_F(OpenRequestsTest, ALaterEnqueueRestartsTheOffersWithBothBatches) {
    const Paths a{"/a.zip"}, b{"/b.zip"}, both{"/a.zip", "/b.zip"};
    requests.enqueue(a);
    clock.advance(300ms);
    requests.enqueue(b);
    clock.advance(10s);
    // Offers come 0, 400, 1600 and 4100 ms after an enqueue. The second enqueue at 300 ms starts
    // that series again, giving 300, 700, 1900 and 4400, and the first series' offer due at 400 ms
    // is gone.
    const std::vector<Offer> expected{{0ms, a}, {300ms, both}, {700ms, both}, {1900ms, both}, {4400ms, both}};
    EXPECT_EQ(offers, expected);
    EXPECT_EQ(requests.pending(), both);  // nobody took them: kept for the next enqueue
}

TEST_F(OpenRequestsTest, TakingThemStopsTheOffers) {
    consumeOnOffer = true;
    requests.enqueue({"/a.zip"});
    clock.advance(10s);
    EXPECT_EQ(offers.size(), 1u);
    EXPECT_TRUE(requests.pending().empty());
}

TEST_F(OpenRequestsTest, ConsumeRemovesEveryOccurrenceAndKeepsTheOrder) {
    requests.enqueue({"/a.zip", "/b.zip", "/a.zip", "/c.zip"});
    requests.consume({"/a.zip"});
    EXPECT_EQ(requests.pending(), (Paths{"/b.zip", "/c.zip"}));
    requests.enqueue({});
    EXPECT_EQ(offers.size(), 1u);  // an empty enqueue offers nothing
}

TEST_F(OpenRequestsTest, AHeldCompressionIsTakenOnceAndNeverOffered) {
    requests.holdCompression({"/x", "/y"});
    clock.advance(10s);
    EXPECT_TRUE(offers.empty());
    EXPECT_EQ(requests.takeCompression(), (Paths{"/x", "/y"}));
    EXPECT_EQ(requests.takeCompression(), std::nullopt);
}

}  // namespace
}  // namespace kavo
