// The control's saved state through the object's persistence interfaces:
// the published properties as a component stream, and the browsable
// properties in a property bag.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "platform/com/Ole.h"
#include "platform/vcl/Filer.h"
#include "scancontrol/Scanlatch.h"
#include "scancontrol/TwainImpl1.h"
#include "tests/ErrorInfoText.h"
#include "tests/scancontrol/control/ControlFixture.h"

using namespace std::string_literals;

namespace {

// Rewinds first, since a save leaves the position behind its last byte. A short read ends the
// loop: 600 bytes come as 256, 256 and 88. When the size is a multiple of 256, one more read
// returns nothing and ends it, whether it answers S_OK or S_FALSE.
std::string Bytes(IStream* stream) {
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    std::string bytes;
    char buffer[256];
    ULONG read = 0;
    while (stream->Read(buffer, sizeof buffer, &read) == S_OK || read) {
        bytes.append(buffer, read);
        if (read < sizeof buffer) break;
    }
    return bytes;
}

// The caller owns the returned reference and must release it. The length comes from the string,
// not from a terminator, because the component streams contain zero bytes.
IStream* StreamOf(const std::string& bytes) {
    IStream* stream = nullptr;
    CreateMemoryStream(&stream);
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    return stream;
}

// A short string as the class library streams it: a length byte, the bytes.
std::string Short(const std::string& text) { return char(text.size()) + text; }

// Holds two references to one control, the one from new and the one from QueryInterface, and gives
// back both. The control is made after ControlTest has set the registry folder and added the
// scanner, and is released before the application and the folder are destroyed.
class Persistence : public ControlTest {
protected:
    Persistence() {
        twain = new TTwain;
        twain->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    }
    ~Persistence() override {
        persist->Release();
        twain->Release();
    }

    // Saves with the clear flag TRUE, so calling it also marks the control clean; tests of the
    // dirty flag depend on that.
    std::string Saved() {
        IStream* stream = nullptr;
        CreateMemoryStream(&stream);
        EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
        const std::string bytes = Bytes(stream);
        stream->Release();
        return bytes;
    }

    TTwain* twain;
    IPersistStreamInit* persist = nullptr;
};

// Every published property and the value the round trip sets it to, none
// of them the default.
struct Setting {
    const char* name;
    TFilerValue value;
};

// The order of the rows matters: the round trip compares the saved stream with this table index by
// index, so a row must stand where the control writes that property. Some values are chosen for
// their form: 300 does not fit in one byte, 70000 not in 16 bits, -5 and -21 are negative, and
// AppName contains a two-byte UTF-8 character.
const Setting kSettings[] = {
    {"Tag", 77},
    {"Left", 300},
    {"Top", -5},
    {"Width", 40},
    {"Height", 70000},
    {"Cursor", -21},
    {"Hint", std::string("Scanner")},
    {"HelpType", TFilerIdent{"htKeyword"}},
    {"HelpKeyword", std::string("scanning")},
    {"HelpContext", 12},
    {"CurrentDevice", 0},
    {"UseInterface", false},
    {"ShowProgress", true},
    {"WaitForAcquire", false},
    {"JPEGQuality", 55},
    {"AppName", std::string("Leafmint \xC3\xBC")},
    {"UseADF", true},
    {"MultiImage", true},
    {"ImagesToRead", 7},
    {"KeepImages", true},
    {"ClearBeforeAcquire", false},
    {"KeepInterfaceOpen", true},
};

// The published properties of the control as its read operations answer.
std::map<std::string, TFilerValue> Published(TScanlatch& c) {
    // Keyed by the published names, so a Setting is looked up by its name. Values take the form
    // the table uses, or the comparison would fail: the help type becomes an identifier, 0 giving
    // "htKeyword" and any other number "htContext", and the cursor number is converted to int32_t.
    return {{"Tag", c.Tag},
            {"Left", c.x()},
            {"Top", c.y()},
            {"Width", c.width()},
            {"Height", c.height()},
            {"Cursor", int32_t{c.CursorNumber}},
            {"Hint", c.Hint},
            {"HelpType", TFilerIdent{c.HelpType == 0 ? "htKeyword" : "htContext"}},
            {"HelpKeyword", c.HelpKeyword},
            {"HelpContext", c.HelpContext},
            {"CurrentDevice", c.CurrentDevice()},
            {"UseInterface", c.UseInterface()},
            {"ShowProgress", c.ShowProgress()},
            {"WaitForAcquire", c.WaitForAcquire()},
            {"JPEGQuality", c.JPEGQuality()},
            {"AppName", c.AppName()},
            {"UseADF", c.UseADF()},
            {"MultiImage", c.MultiImage()},
            {"ImagesToRead", c.ImagesToRead()},
            {"KeepImages", c.KeepImages()},
            {"ClearBeforeAcquire", c.ClearBeforeAcquire()},
            {"KeepInterfaceOpen", c.KeepInterfaceOpen()}};
}

}  // namespace

TEST_F(Persistence, ADefaultControlSavesOnlyItsPlaceSizeAndAppName) {
    CLSID clsid;
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Twain);
    // Signature, class name and an empty component name come first, then each property as name,
    // type byte and value, so a width of 32 is \x02\x20. The two closing zeros end the property
    // list and the list of children. The s suffix is needed wherever a literal contains a zero:
    // without it "\x02\x00" would be cut to one byte.
    const std::string expected = std::string("TPF0") + Short("TScanlatch") + Short("") +          //
                                 Short("Left") + "\x02\x00"s + Short("Top") + "\x02\x00"s +         //
                                 Short("Width") + "\x02\x20" + Short("Height") + "\x02\x20" +      //
                                 Short("AppName") + "\x06" + Short("Halvern ScanlatchX") + "\0\0"s;
    EXPECT_EQ(Saved(), expected);
    ULARGE_INTEGER size = 0;
    ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
    // The size announced is the exact length of the stream here, not merely an upper bound.
    EXPECT_EQ(size, expected.size());
}

TEST_F(Persistence, EveryPublishedPropertyRoundTripsInItsOrder) {
    // Refers to the object inside twain, so it is valid only while the fixture holds its
    // reference.
    TScanlatch& control = twain->Control();
    // Each value through the operation a load would use.
    TFilerComponent component{"TScanlatch", "", {}};
    for (const Setting& setting : kSettings) component.properties.push_back({setting.name, setting.value});
    TMemoryStream written;
    WriteComponent(written, component);
    // StreamOf writes the bytes into a stream of its own, so the load does not depend on the
    // buffer inside written.
    IStream* source = StreamOf(std::string(reinterpret_cast<const char*>(written.Memory()), written.Size()));
    ASSERT_EQ(persist->Load(source), S_OK);
    source->Release();
    std::map<std::string, TFilerValue> loaded = Published(control);
    for (const Setting& setting : kSettings) EXPECT_TRUE(loaded[setting.name] == setting.value) << setting.name;

    // Saved again, the stream holds every property once, in the declared order.
    const std::string saved = Saved();
    TMemoryStream memory;
    memory.WriteBuffer(saved);
    // Writing leaves the position at the end, and ReadComponent reads from the current position,
    // so without this step it would find nothing.
    memory.SetPosition(0);
    const TFilerComponent read = ReadComponent(memory);
    EXPECT_EQ(read.className, "TScanlatch");
    // Must stop the test on a mismatch, since the loop below indexes kSettings by the number of
    // properties read.
    ASSERT_EQ(read.properties.size(), std::size(kSettings));
    for (std::size_t i = 0; i < read.properties.size(); ++i) {
        EXPECT_EQ(read.properties[i].name, kSettings[i].name);
        EXPECT_TRUE(read.properties[i].value == kSettings[i].value) << kSettings[i].name;
    }

    // A new object given the saved stream reads the same (once the first has
    // let the source go).
    control.Unload();
    // A second control starts from its defaults, so every value it shows afterwards came from the
    // saved bytes and not from the first load.
    TTwain* other = new TTwain;
    IPersistStreamInit* otherPersist = nullptr;
    other->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&otherPersist));
    IStream* again = StreamOf(saved);
    ASSERT_EQ(otherPersist->Load(again), S_OK);
    again->Release();
    std::map<std::string, TFilerValue> reloaded = Published(other->Control());
    for (const Setting& setting : kSettings) EXPECT_TRUE(reloaded[setting.name] == setting.value) << setting.name;
    otherPersist->Release();
    other->Release();
}

TEST_F(Persistence, LoadReadsOnlyItsComponentAndTracksChanges) {
    EXPECT_EQ(persist->IsDirty(), S_OK) << "nothing saved or loaded yet";
    // InitNew takes the defaults as the clean state, so the change to 42 that follows is the first
    // thing to make the control dirty.
    ASSERT_EQ(persist->InitNew(), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    ASSERT_EQ(twain->put_JPEGQuality(42), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    const std::string saved = Saved();  // clears the flag
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    // Makes the control dirty again and different from the stream, so the load has to bring back
    // 42 and clear the flag as well.
    ASSERT_EQ(twain->put_JPEGQuality(90), S_OK);
    // Further bytes follow the component, as when a container keeps its own data in the same
    // stream. Load must stop right behind the component's closing zeros; reading ahead would
    // swallow them.
    IStream* stream = StreamOf(saved + "after");
    ASSERT_EQ(persist->Load(stream), S_OK);
    LONG quality = 0;
    twain->get_JPEGQuality(&quality);
    EXPECT_EQ(quality, 42);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    char tail[8] = {};
    ULONG read = 0;
    stream->Read(tail, sizeof tail, &read);
    EXPECT_EQ(std::string(tail, read), "after") << "the container's own bytes stay unread";
    stream->Release();
}

// Whatever came before, the state a stream leaves is the clean one: on a
// fresh control, and after a save of another state.
TEST_F(Persistence, AControlLoadedFromAStreamIsClean) {
    // The stream carries 42, while the controls below are set to 70, so loaded and earlier state
    // can be told apart.
    twain->put_JPEGQuality(42);
    const std::string stream = Saved();
    for (const bool savedBefore : {false, true}) {
        SCOPED_TRACE(savedBefore ? "after a save" : "fresh");
        TTwain* loaded = new TTwain;
        IPersistStreamInit* loadedPersist = nullptr;
        loaded->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&loadedPersist));
        if (savedBefore) {
            // In the second pass the state with 70 has been saved and counts as clean before the
            // stream brings 42.
            loaded->put_JPEGQuality(70);
            IStream* saved = nullptr;
            CreateMemoryStream(&saved);
            ASSERT_EQ(loadedPersist->Save(saved, TRUE), S_OK);
            saved->Release();
        }
        IStream* bytes = StreamOf(stream);
        ASSERT_EQ(loadedPersist->Load(bytes), S_OK);
        bytes->Release();
        EXPECT_EQ(loadedPersist->IsDirty(), S_FALSE);
        // Going back to 70 is a change from the loaded 42. After the earlier save it equals the
        // state saved then, so a flag still judged against that save would wrongly read clean
        // here.
        loaded->put_JPEGQuality(70);
        EXPECT_EQ(loadedPersist->IsDirty(), S_OK);
        loadedPersist->Release();
        loaded->Release();
    }
}

TEST_F(Persistence, ADamagedStreamFailsWithItsReasonAndChangesNothing) {
    ASSERT_EQ(twain->put_JPEGQuality(42), S_OK);
    // A valid stream that would set the quality to 11 and the name to "Other". Most cases put
    // their damage behind these two properties, so a load that applied values while still reading
    // would leave them changed.
    const std::string good = std::string("TPF0") + Short("TScanlatch") + Short("") + Short("JPEGQuality") +
                             "\x02\x0B" + Short("AppName") + "\x06" + Short("Other") + "\0\0"s;
    // The cuts count from the end of good. Dropping 4 bytes takes the two closing zeros and "er",
    // leaving a text of announced length 5 with 3 bytes. Dropping 2 reopens the property list for
    // one more entry, which then brings its own zeros. Dropping 1 keeps the property list closed
    // but puts a component where the list of children should end. For another class, 15 skips the
    // signature (4), the length byte (1) and "TScanlatch" (10), so the rest continues at the empty
    // component name.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 4), "Stream read error"},
        {"empty", "", "Stream read error"},
        {"another format", "TPF1" + good.substr(4), "Invalid stream format"},
        {"unknown property", good.substr(0, good.size() - 2) + Short("Colour") + "\x09\0\0"s,
         "Property Colour does not exist"},
        {"a number for a text", good.substr(0, good.size() - 2) + Short("Hint") + "\x02\x05\0\0"s,
         "Invalid property value"},
        {"an unknown help type", good.substr(0, good.size() - 2) + Short("HelpType") + "\x07" + Short("htNone") +
                                     "\0\0"s,
         "Invalid property value"},
        {"a child component", good.substr(0, good.size() - 1) + "TPF0", "Invalid stream format"},
        {"another class", "TPF0" + Short("TPicture") + good.substr(15), "Stream holds a TPicture, not a TScanlatch"},
        {"a cursor beyond 16 bits", good.substr(0, good.size() - 2) + Short("Cursor") + "\x04\xA0\x86\x01\x00\0\0"s,
         "Invalid property value"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.what);
        IStream* stream = StreamOf(bad.bytes);
        EXPECT_TRUE(FAILED(persist->Load(stream)));
        stream->Release();
        // Load itself returns only a failure code; the reason travels separately as error
        // information, which is read here before the next call on the control.
        EXPECT_EQ(LastErrorText(), bad.message);
        LONG quality = 0;
        twain->get_JPEGQuality(&quality);
        // Still the value from before the loop, so none of the failed loads, nor an earlier one in
        // the table, has applied its 11.
        EXPECT_EQ(quality, 42);
        EXPECT_EQ(twain->Control().AppName(), "Halvern ScanlatchX");
    }
}

namespace {

// A container's property bag: values by name, and the errors reported to it.
class Bag final : public IPropertyBag, public IErrorLog {
public:
    // The bag owns the variants in values, including those a test puts there directly, and frees
    // their strings here.
    ~Bag() {
        for (auto& [name, value] : values) VariantClear(&value);
    }
    HRESULT QueryInterface(REFIID, void** object) override { return *object = nullptr, E_NOINTERFACE; }
    // Fixed counts, because the bag lives on the test's stack: Release must not delete it, and it
    // has to outlive the call it is passed to.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // A missing name is an error to the reader, which the control takes as "keep the present
    // value". A found value is copied, so the reader clears its own copy and the bag's stays
    // intact.
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        auto found = values.find(Utf8FromBstr(name));
        if (found == values.end()) return E_INVALIDARG;
        return VariantCopy(value, &found->second);
    }
    HRESULT Write(LPCOLESTR name, VARIANT* value) override {
        // A new name gets a zeroed variant, which is VT_EMPTY, so clearing it does nothing. For a
        // name written before, clearing frees the old value, so one bag can take several saves.
        VARIANT& stored = values[Utf8FromBstr(name)];
        VariantClear(&stored);
        return VariantCopy(&stored, value);
    }
    HRESULT AddError(LPCOLESTR property, EXCEPINFO* info) override {
        // Keyed by property, so a second error for the same name replaces the first and the size
        // counts properties, not reports.
        errors[Utf8FromBstr(property)] = Utf8FromBstr(info->bstrDescription);
        return S_OK;
    }

    std::map<std::string, VARIANT> values;
    std::map<std::string, std::string> errors;
};

}  // namespace

TEST_F(Persistence, APropertyBagHoldsTheBrowsablePropertiesByName) {
    IPersistPropertyBag* bagged = nullptr;
    ASSERT_EQ(twain->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bagged)), S_OK);
    twain->put_JPEGQuality(33);
    twain->put_MultiImage(VARIANT_TRUE);
    BSTR app = BstrFromUtf8("Leafmint");
    twain->put_AppName(app);
    // The string stays the caller's. It can be freed before the save because the control still
    // answers "Leafmint" afterwards.
    SysFreeString(app);
    Bag bag;
    ASSERT_EQ(bagged->Save(&bag, TRUE, TRUE), S_OK);
    std::vector<std::string> names;
    // The map iterates in sorted order, so the expected list is alphabetical and says nothing
    // about the order in which the control writes. Of the 22 properties in kSettings 14 appear;
    // place, size, Tag, Hint, HelpContext and CurrentDevice stay out.
    for (const auto& [name, value] : bag.values) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"AppName", "ClearBeforeAcquire", "Cursor", "HelpKeyword", "HelpType",
                                               "ImagesToRead", "JPEGQuality", "KeepImages", "KeepInterfaceOpen",
                                               "MultiImage", "ShowProgress", "UseADF", "UseInterface",
                                               "WaitForAcquire"}));
    EXPECT_EQ(bag.values["JPEGQuality"].lVal, 33);
    EXPECT_EQ(Utf8FromBstr(bag.values["AppName"].bstrVal), "Leafmint");

    TTwain* other = new TTwain;
    IPersistPropertyBag* otherBagged = nullptr;
    other->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&otherBagged));
    // Whatever the variant holds is released before it is overwritten, since plain assignment
    // would lose a string it owned.
    VariantClear(&bag.values["HelpType"]);
    // The default help type is the other one, so reading 0 later proves that the number came from
    // the bag.
    bag.values["HelpType"] = LongVariant(0);
    bag.values.erase("UseInterface");  // what the bag lacks keeps its value
    VariantClear(&bag.values["Cursor"]);
    // A text that is no number, in a property that wants one, makes exactly this property fail.
    bag.values["Cursor"].vt = VT_BSTR;
    bag.values["Cursor"].bstrVal = BstrFromUtf8("pointer");
    // Unlike a stream, a bag is not all or nothing: the bad cursor is reported to the error log
    // and fails the call as a whole, yet the other properties are still taken.
    EXPECT_TRUE(FAILED(otherBagged->Load(&bag, &bag)));
    EXPECT_EQ(bag.errors.size(), 1u);
    EXPECT_TRUE(bag.errors.count("Cursor"));
    TScanlatch& loaded = other->Control();
    EXPECT_EQ(loaded.JPEGQuality(), 33);
    EXPECT_TRUE(loaded.MultiImage());
    EXPECT_EQ(loaded.AppName(), "Leafmint");
    EXPECT_EQ(loaded.HelpType, 0);
    EXPECT_TRUE(loaded.UseInterface());
    otherBagged->Release();
    other->Release();
    bagged->Release();
}

// A save clears the dirty flag only when asked to, through either form; a
// bag that loads only in part leaves the control dirty.
TEST_F(Persistence, ASaveClearsTheDirtyFlagOnlyWhenAsked) {
    IPersistPropertyBag* bagged = nullptr;
    ASSERT_EQ(twain->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bagged)), S_OK);
    Bag bag;
    // The same steps run through the stream and the bag. Both forms share one dirty flag, which is
    // why persist is asked even after a save into the bag.
    const std::function<HRESULT(BOOL)> saves[] = {
        [&](BOOL clear) {
            IStream* stream = nullptr;
            CreateMemoryStream(&stream);
            const HRESULT hr = persist->Save(stream, clear);
            stream->Release();
            return hr;
        },
        [&](BOOL clear) { return bagged->Save(&bag, clear, TRUE); },
    };
    LONG quality = 40;
    for (const auto& save : saves) {
        // Raises the value before each form, to 41 and then 42, so each starts from a real change
        // instead of the state the previous one saved.
        ASSERT_EQ(twain->put_JPEGQuality(++quality), S_OK);
        ASSERT_EQ(save(FALSE), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_OK);
        ASSERT_EQ(save(TRUE), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_FALSE);
    }

    // 70 differs from the 42 saved last and is taken although the cursor fails, so the control now
    // matches neither its last save nor the bag.
    VariantClear(&bag.values["JPEGQuality"]);
    bag.values["JPEGQuality"] = LongVariant(70);
    VariantClear(&bag.values["Cursor"]);
    bag.values["Cursor"].vt = VT_BSTR;
    bag.values["Cursor"].bstrVal = BstrFromUtf8("pointer");
    EXPECT_TRUE(FAILED(bagged->Load(&bag, &bag)));
    EXPECT_EQ(twain->Control().JPEGQuality(), 70);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    bagged->Release();
}

// A value is refused by a stream exactly when the bag refuses it, and a
// refused value leaves the control as it was.
TEST_F(Persistence, StreamAndBagTakeTheSameValues) {
    IPersistPropertyBag* bagged = nullptr;
    ASSERT_EQ(twain->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bagged)), S_OK);
    TScanlatch& control = twain->Control();
    // The cursor takes the signed 16-bit range, tested at both ends and one step beyond: 32767
    // passes and 32768 does not. The help type takes 0 and 1 only.
    const struct {
        const char* name;
        int32_t value;
        bool taken;
    } cases[] = {
        {"Cursor", 32767, true},    {"Cursor", -32768, true},   {"Cursor", 32768, false},
        {"Cursor", 100000, false},  {"Cursor", -32769, false},  {"HelpType", 0, true},
        {"HelpType", 1, true},      {"HelpType", 2, false},     {"HelpType", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        // Reads the property under test at the moment it is called, so the same lambda gives the
        // value before and after the load.
        const auto held = [&] { return std::string(c.name) == "Cursor" ? control.CursorNumber : control.HelpType; };
        for (bool throughBag : {false, true}) {
            // Both properties are reset for each pass, or the bag would start from what the stream
            // left. Cursor 32768, for example, is refused and must leave 5; cursor 32767 must
            // replace it.
            control.CursorNumber = 5;
            control.HelpType = 1;
            const int32_t before = held();
            HRESULT hr;
            if (throughBag) {
                Bag bag;
                bag.values[c.name] = LongVariant(c.value);
                hr = bagged->Load(&bag, &bag);
            } else {
                TMemoryStream written;
                // The help type goes in as a plain number here, though a save writes it as an
                // identifier, so the stream is given the same value as the bag.
                WriteComponent(written, {"TScanlatch", "", {{c.name, c.value}}});
                IStream* stream = StreamOf(std::string(reinterpret_cast<const char*>(written.Memory()), written.Size()));
                hr = persist->Load(stream);
                stream->Release();
            }
            EXPECT_EQ(SUCCEEDED(hr), c.taken) << (throughBag ? "bag" : "stream");
            EXPECT_EQ(held(), c.taken ? c.value : before) << (throughBag ? "bag" : "stream");
        }
    }
    bagged->Release();
}
