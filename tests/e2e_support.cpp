#include "e2e_support.h"

namespace e2e {
namespace {

// Wine starts its server with the first program and stops it soon after the
// last one; a run that starts while it stops fails. One persistent server for
// the whole test run avoids that and takes each run from seconds to tens of ms.
class WineServer : public ::testing::Environment {
  public:
    void SetUp() override {
        control("-p");
        // Services started here, not by a run whose output a test reads.
        if (under_wine()) {
            std::string boot = "'" + env("IPDAILYLIM_WINE") + "' wineboot </dev/null >/dev/null 2>&1";
            (void)std::system(boot.c_str());
        }
    }
    void TearDown() override { control("-k"); }

  private:
    static void control(const char* flag) {
        if (!under_wine()) return;
        std::string server = fs::path(env("IPDAILYLIM_WINE")).parent_path() / "wineserver";
        std::string command = "'" + server + "' " + flag + " >/dev/null 2>&1";
        (void)std::system(command.c_str());
    }
};

[[maybe_unused]] const ::testing::Environment* const kWineServer =
    ::testing::AddGlobalTestEnvironment(new WineServer);

}  // namespace
}  // namespace e2e
