// The object tracker: leak pool and reference scopes.
#include "marrow/auto_release.h"

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// An object that leaves the leak pool when destroyed, as tracked task objects do.
struct Tracked {
  explicit Tracked(bool* flag) : destroyed(flag) {
    AutoRelease::AddPoolObject(this, "tracked.cc", 7, 3);
  }
  ~Tracked() {
    AutoRelease::RemovePoolObject(this);
    *destroyed = true;
  }
  bool* destroyed;
};

class AutoReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override { AutoRelease::InitPool(); }
  void TearDown() override { AutoRelease::DestroyPool(); }
};

TEST_F(AutoReleaseTest, LeakPoolListsWhatIsStillAlive) {
  int a = 0, b = 0, c = 0;
  AutoRelease::AddPoolObject(&a, "first.cc", 10, 0);
  AutoRelease::AddPoolObject(&b, "second.cc", 20, 1);
  AutoRelease::AddPoolObject(&c, nullptr, 30, 2);
  AutoRelease::RemovePoolObject(&b);
  AutoRelease::RemovePoolObject(&b);       // unknown now: ignored
  AutoRelease::RemovePoolObject(nullptr);  // ignored
  EXPECT_EQ(AutoRelease::PoolObjectCount(), 2u);

  std::ostringstream out;
  EXPECT_EQ(AutoRelease::PrintLeakObject(&out), 2u);
  const std::string text = out.str();
  const size_t first = text.find("first.cc:10");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("kind 0"), std::string::npos);
  EXPECT_EQ(text.find("second.cc"), std::string::npos);
  EXPECT_LT(first, text.find(":30"));  // in the order they were entered
  std::ostringstream address;
  address << static_cast<const void*>(&a);
  EXPECT_NE(text.find(address.str()), std::string::npos);
  EXPECT_EQ(AutoRelease::PrintLeakObject(), 2u);  // to the log

  AutoRelease::DestroyPool();
  EXPECT_EQ(AutoRelease::PoolObjectCount(), 0u);
}

TEST_F(AutoReleaseTest, LocalPoolKeepsReferencesUntilItEnds) {
  bool destroyed = false;
  {
    AutoRelease::LocalPool scope;
    {
      auto object = std::make_shared<Tracked>(&destroyed);
      AutoRelease::AddObject(object, __FILE__, __LINE__);
    }
    EXPECT_FALSE(destroyed);  // the scope still holds it
    EXPECT_EQ(AutoRelease::PoolObjectCount(), 1u);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(AutoRelease::PoolObjectCount(), 0u);  // its destructor left the pool
}

TEST_F(AutoReleaseTest, InnermostScopeOfTheCallingThreadWins) {
  bool outer_object = false, inner_object = false;
  AutoRelease::LocalPool outer;
  AutoRelease::AddObject(std::make_shared<Tracked>(&outer_object), __FILE__, __LINE__);
  {
    AutoRelease::LocalPool inner;
    AutoRelease::AddObject(std::make_shared<Tracked>(&inner_object), __FILE__, __LINE__);
    // Another thread without scopes of its own does not add into ours.
    bool other = false;
    std::thread([&other] {
      AutoRelease::AddObject(std::make_shared<Tracked>(&other), __FILE__, __LINE__);
    }).join();
    EXPECT_TRUE(other);  // no scope anywhere: not kept
  }
  EXPECT_TRUE(inner_object);
  EXPECT_FALSE(outer_object);
}

TEST_F(AutoReleaseTest, ProcessScopeCatchesThreadsWithoutScopes) {
  bool kept = false;
  AutoRelease::StartLocalPool();
  std::thread([&kept] {
    AutoRelease::AddObject(std::make_shared<Tracked>(&kept), __FILE__, __LINE__);
  }).join();
  EXPECT_FALSE(kept);
  EXPECT_EQ(AutoRelease::PoolObjectCount(), 1u);
  AutoRelease::EndLocalPool();
  EXPECT_TRUE(kept);
  EXPECT_EQ(AutoRelease::PrintLeakObject(nullptr), 0u);
  AutoRelease::EndLocalPool();  // nothing open: ignored
}

TEST_F(AutoReleaseTest, ReleasingAScopeMayAddToOuterScopes) {
  // A destructor that itself records an object while the inner scope is being released.
  struct Chain {
    std::shared_ptr<void> next;
    ~Chain() { AutoRelease::AddObject(std::move(next), __FILE__, __LINE__); }
  };
  bool last = false;
  AutoRelease::LocalPool outer;
  {
    AutoRelease::LocalPool inner;
    auto chain = std::make_shared<Chain>();
    chain->next = std::make_shared<Tracked>(&last);
    AutoRelease::AddObject(chain, __FILE__, __LINE__);
  }
  EXPECT_FALSE(last);  // handed on to the outer scope
}

TEST_F(AutoReleaseTest, ConcurrentPoolUse) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      std::unique_ptr<bool[]> flags(
          new bool[500]());  // outlives the scope that destroys the objects
      AutoRelease::LocalPool scope;
      for (int i = 0; i < 500; ++i) {
        auto object = std::make_shared<Tracked>(&flags[i]);
        AutoRelease::AddObject(object, __FILE__, __LINE__);
        if (i % 2 == 0)
          AutoRelease::RemovePoolObject(object.get());
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(AutoRelease::PoolObjectCount(), 0u);
}

}  // namespace
