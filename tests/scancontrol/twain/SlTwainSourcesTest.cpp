// Source list, selection and the settings an acquisition sends.
#include "tests/scancontrol/twain/TwainClientFixture.h"

namespace {

// Two sources in a fixed order, Alpha at index 0 and Beta at 1, which the tests rely on.
class Sources : public TwainClient {
protected:
    void SetUp() override {
        folder.AddSource("a", "name = Alpha\n");
        folder.AddSource("b", "name = Beta\n");
    }
};

TEST_F(Sources, NamesAndIndexRules) {
    TslTwain& twain = NewClient(-1);
    EXPECT_EQ(twain.DeviceCount(), 2);
    EXPECT_EQ(twain.DeviceName(1), "Beta");
    // An index past the end gives an empty name, while a negative one throws.
    EXPECT_EQ(twain.DeviceName(2), "");
    try {
        twain.DeviceName(-1);
        FAIL() << "no error";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "List index out of bounds (-1)");
    }
    EXPECT_FALSE(twain.Connected());
    // Without a source Acquire has to set Finished itself, or a loop waiting for it would go on.
    twain.Acquire();
    EXPECT_TRUE(twain.Finished);
}

TEST_F(Sources, FailedLocateKeepsThePreviousSource) {
    TslTwain& twain = NewClient(1);
    EXPECT_STREQ(twain.SourceIdentity.ProductName, "Beta");
    // Index 5 is outside the list of two. Neither the index nor the identity may change before the
    // new source is found, so Beta stays usable after the exception.
    EXPECT_THROW(twain.SetCurrentDevice(5), ETwainError);
    EXPECT_EQ(twain.CurrentDevice, 1);
    EXPECT_STREQ(twain.SourceIdentity.ProductName, "Beta");
    EXPECT_TRUE(twain.Connected());
    EXPECT_STREQ(twain.SourceIdentity.ProductName, "Beta");
}

TEST_F(Sources, SelectByNameIsExactAndBounded) {
    TslTwain& twain = NewClient(0);
    // False also means that nothing changed: Alpha is already current. The next call fails on case
    // alone.
    EXPECT_FALSE(twain.SelectDeviceByName("Alpha"));
    EXPECT_FALSE(twain.SelectDeviceByName("beta"));
    EXPECT_EQ(twain.CurrentDevice, 0);
    EXPECT_FALSE(twain.SourceOpen);
    // Set directly, because SetCurrentDevice would throw for an index outside the list.
    twain.CurrentDevice = 7;  // a list that shrank under the index
    EXPECT_TRUE(twain.SelectDeviceByName("Beta"));
    EXPECT_EQ(twain.CurrentDevice, 1);
    EXPECT_STREQ(twain.SourceIdentity.ProductName, "Beta");
}

TEST_F(Sources, UserSelectMakesTheChosenSourceCurrent) {
    TslTwain& twain = NewClient(-1);
    // The variable stands in for the user's choice in the selection dialog: a source name picks
    // that source, "cancel" dismisses the dialog and leaves the current device as it was.
    setenv("LEAFMINT_TWAIN_CHOOSE", "Beta", 1);
    EXPECT_TRUE(twain.SelectDevice());
    EXPECT_EQ(twain.CurrentDevice, 1);
    EXPECT_FALSE(twain.DialogRunning);
    setenv("LEAFMINT_TWAIN_CHOOSE", "cancel", 1);
    EXPECT_FALSE(twain.SelectDevice());
    EXPECT_EQ(twain.CurrentDevice, 1);
}

TEST_F(Sources, TwoClientsShareTheWindowClass) {
    TslTwain& first = NewClient(0);
    auto second = std::make_unique<TslTwain>();
    second->SetCurrentDevice(1);
    EXPECT_NE(first.Window(), second->Window());
    EXPECT_TRUE(first.Connected());
    EXPECT_TRUE(second->Connected());
    // Destroys the first client, so the reference first must not be used from here on. The second
    // one's window and its access to the manager have to survive that.
    client.reset();
    EXPECT_TRUE(IsWindow(second->Window()));
    EXPECT_EQ(second->DeviceCount(), 2);
}

TEST_F(TwainClient, WithoutTheManagerNothingFailsLoudlyButSelectByName) {
    setenv("LEAFMINT_TWAIN_DSM", (folder.Root() / "missing.so").c_str(), 1);
    TslTwain& twain = NewClient(-1);
    EXPECT_FALSE(twain.HasSourceManager());
    EXPECT_EQ(twain.DeviceCount(), 0);
    twain.Acquire();
    EXPECT_TRUE(twain.Finished);
    EXPECT_FALSE(twain.SelectDevice());
    EXPECT_THROW(twain.SelectDeviceByName("Alpha"), ETwainError);
    // Acquire set Finished, yet no notification was sent, not even OnFinish.
    EXPECT_EQ(recorder.events, "");
}

TEST_F(TwainClient, AppNameKeepsThirtyTwoCharacters) {
    folder.AddSource("scanner", "");
    TslTwain& twain = NewClient(-1);
    EXPECT_EQ(twain.GetAppName(), "App product name");
    twain.SetAppName(std::string(40, 'n'));
    EXPECT_EQ(twain.GetAppName(), std::string(32, 'n'));
    // 32 characters fill indexes 0 to 31, leaving index 32 for the terminating zero.
    EXPECT_EQ(twain.AppIdentity.ProductName[32], 0);
    twain.SetAppName(std::string(31, 'n') + "\xC3\xA9");  // the cut falls inside the last character
    EXPECT_EQ(twain.GetAppName(), std::string(31, 'n'));
    // 30 + 4 bytes: a cut at 32 would keep half of the four-byte character, so the whole of it is
    // dropped.
    twain.SetAppName(std::string(30, 'n') + "\xF0\x9F\x93\x84");
    EXPECT_EQ(twain.GetAppName(), std::string(30, 'n'));
}

struct AcquireSettingsRow {
    const char* name;
    bool useInterface;
    bool showProgress;
    bool indicatorsOff;
    bool pixelFlavor;
};

// Indicators are switched off only when neither the source's dialog nor progress is wanted. The
// pixel flavor is left out for names starting with "hp" in either case; "Hq scanner" shows that
// the first letter alone is not enough.
TEST_F(TwainClient, AcquireSendsIndicatorsAndPixelFlavorByItsRules) {
    const AcquireSettingsRow rows[] = {
        {"Leafmint Virtual Scanner", false, false, true, true},
        {"Leafmint Virtual Scanner", false, true, false, true},
        {"hp scanjet", false, false, true, false},
        {"HP ScanJet", true, false, false, false},
        {"Hq scanner", false, true, false, true},
    };
    folder.AddSource("scanner", "");
    for (const AcquireSettingsRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh log for each row, since the checks below count exact numbers of lines.
        std::filesystem::remove(folder.LogPath("scanner"));
        folder.SetScript("scanner", std::string("name = ") + row.name +
                                        "\ndialog = scan\nICAP_XRESOLUTION = range FIX32 20 600 1 current 20\n");
        TslTwain& twain = NewClient(0);
        twain.UseInterface = row.useInterface;
        twain.ShowProgress = row.showProgress;
        twain.Acquire();
        PumpUntilFinished(twain);
        EXPECT_EQ(Log({"CAP_INDICATORS ONEVALUE BOOL 0"}).size(), row.indicatorsOff ? 1u : 0u);
        EXPECT_EQ(Log({"ICAP_PIXELFLAVOR ONEVALUE UINT16 0"}).size(), row.pixelFlavor ? 1u : 0u);
        // True is expected in the log as 65535, a 16-bit value with all bits set, not as 1.
        EXPECT_EQ(Log({"MSG_ENABLEDS", row.useInterface ? "ShowUI=65535 ModalUI=65535" : "ShowUI=0 ModalUI=0"}).size(),
                  1u);
        // Ends this client before the next round removes the log and replaces the script.
        client.reset();
    }
}

}  // namespace
