// The software seal provider's seal store: the demo seal's files and their
// protection, where the store lives, an empty store without DemoPIN, seals
// added by hand with the openssl command line, and the seal pictures.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "soft_seal_test_support.h"

namespace {

using namespace soft_seal;
namespace fs = std::filesystem;

#ifndef _WIN32
// Checked with the openssl and python3 programs of the build machine (not
// startable from Windows) and with POSIX access rights.
class SoftSealStoreTest : public SoftSealFixture {
 protected:
  std::string SealFolder(const std::string& seal_id) const {
    return StoreFolder() + "/seals/" + seal_id;
  }

  struct Image {
    int code = -1;
    std::string png;
    std::string type;
    int width = 0;
    int height = 0;
  };
  Image ImageById(int session, const std::string& seal_id) {
    Image image;
    const Outputs outputs = QueryOutputs(2, [&](unsigned char* const* b, int* l) {
      return api().OESV4_GetSealImageById(session, U(seal_id), N(seal_id), b[0], &l[0], b[1], &l[1],
                                          &image.width, &image.height);
    });
    return Filled(image, outputs);
  }
  Image SealImage(int session, const std::string& seal_data) {
    Image image;
    const std::string render = R"({"RenderFlag":0})";
    const Outputs outputs = QueryOutputs(2, [&](unsigned char* const* b, int* l) {
      return api().OESV4_GetSealImage(session, U(seal_data), N(seal_data), U(render), N(render),
                                      b[0], &l[0], b[1], &l[1], &image.width, &image.height);
    });
    return Filled(image, outputs);
  }
  Image SignImage(const SoftSealExports& p, int session, const std::string& value) {
    Image image;
    const Outputs outputs = QueryOutputs(2, [&](unsigned char* const* b, int* l) {
      return p.OESV4_GetSignImage(session, U(value), N(value), nullptr, 0, b[0], &l[0], b[1], &l[1],
                                  &image.width, &image.height);
    });
    return Filled(image, outputs);
  }

  static unsigned Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

 private:
  static Image Filled(Image image, const Outputs& outputs) {
    image.code = outputs.code;
    if (outputs.code == 0) {
      image.png = outputs.values[0];
      image.type = outputs.values[1];
    }
    return image;
  }
};

TEST_F(SoftSealStoreTest, DemoSealIsWrittenPrivatelyWithAKeyOnlyItsPinOpens) {
  const int s = OpenSession();
  const std::string seal = DemoSealId(s);
  EXPECT_TRUE(std::regex_match(seal, std::regex("SEAL-[0-9A-F]{16}"))) << seal;
  const std::string folder = SealFolder(seal);
  const std::string key = folder + "/private_key.pem";
  const std::string certificate = folder + "/certificate.pem";

  EXPECT_EQ(Mode(StoreFolder()), 0700u);
  EXPECT_EQ(Mode(StoreFolder() + "/seals"), 0700u);
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_EQ(Mode(key), 0600u);
  EXPECT_TRUE(fs::is_regular_file(folder + "/image.png"));
  // Only the finished seal: no folder left from writing it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(StoreFolder() + "/seals"), fs::directory_iterator()), 1);

  // PKCS#8, encrypted with PBES2 (PBKDF2, AES-256-CBC) under the PIN.
  EXPECT_EQ(ReadFileBytes(key).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
  const CommandResult structure = RunCommand("openssl asn1parse -in " + key);
  for (const char* part : {":PBES2", ":PBKDF2", ":aes-256-cbc", ":hmacWithSHA256"}) {
    EXPECT_NE(structure.output.find(part), std::string::npos) << part << "\n" << structure.output;
  }
  const CommandResult opened =
      RunCommand("openssl pkey -in " + key + " -passin pass:" + kPin + " -pubout");
  EXPECT_EQ(opened.exit_code, 0) << opened.output;
  for (const std::string wrong : {"wrong", "4711-dem"}) {
    EXPECT_NE(RunCommand("openssl pkey -in " + key + " -passin pass:" + wrong).exit_code, 0);
  }
  // The certificate names the seal and holds the key's public half.
  const CommandResult subject = RunCommand("openssl x509 -in " + certificate + " -noout -subject");
  EXPECT_EQ(
      subject.output,
      "subject=CN = Demo Seal, O = TvRUVUrazar, OU = Demo seal, serialNumber = " + seal + "\n");
  EXPECT_EQ(RunCommand("openssl x509 -in " + certificate + " -noout -pubkey").output,
            opened.output);

  // Another library copy on the same store finds this seal and makes none.
  SoftSealLibrary second(SoftSealLibrary::PluginIni(StoreFolder(), "other-pin"));
  ASSERT_TRUE(second.loaded());
  int other = 0;
  ASSERT_EQ(second.api().OESV4_OpenSession(&other), 0);
  EXPECT_EQ(second.api().OESV4_Login(other, U(std::string(kPin)), N(std::string(kPin))), 0);
  const Outputs list = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return second.api().OESV4_GetCertList(other, b[0], &l[0]);
  });
  EXPECT_EQ(list.values, std::vector<std::string>{seal});
}

#endif  // _WIN32

TEST(SoftSealStoreLocationTest, StoreFolderFollowsPluginIni) {
  struct Case {
    std::optional<std::string> configured;  // SealStore, relative to the library's folder
    std::string expected;                   // relative to the library's folder
  };
  const std::vector<Case> cases = {
      {std::nullopt, "store"},
      {"my-seals", "my-seals"},
      {"deeper/nested/seals", "deeper/nested/seals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SoftSealLibrary library(SoftSealLibrary::PluginIni(c.configured, "1234"));
    ASSERT_TRUE(library.loaded());
    int session = 0;
    ASSERT_EQ(library.api().OESV4_OpenSession(&session), 0);
    int length = 0;
    ASSERT_EQ(library.api().OESV4_GetSealList(session, nullptr, &length), 0);
    EXPECT_EQ(length, 21);  // one id: "SEAL-" and 16 digits
    const std::string seals = library.folder() + "/" + c.expected + "/seals";
    EXPECT_TRUE(fs::is_directory(seals)) << seals;
    EXPECT_EQ(std::distance(fs::directory_iterator(seals), fs::directory_iterator()), 1);
  }
  // An absolute SealStore is taken as it is.
  ScratchFolder elsewhere;
  SoftSealLibrary library(SoftSealLibrary::PluginIni(elsewhere.path() + "/abs", "1234"));
  int session = 0;
  ASSERT_EQ(library.api().OESV4_OpenSession(&session), 0);
  int length = 0;
  ASSERT_EQ(library.api().OESV4_GetSealList(session, nullptr, &length), 0);
  EXPECT_TRUE(fs::is_directory(elsewhere.path() + "/abs/seals"));
}

TEST(SoftSealStoreLocationTest, StoreThatCannotBeMadeNamesItsFolder) {
  SoftSealLibrary library(SoftSealLibrary::PluginIni("blocked/store", "1234"));
  ASSERT_TRUE(library.loaded());
  // A file stands where the store's parent folder would be.
  WriteFileBytes(library.folder() + "/blocked", "not a folder");
  int session = 0;
  ASSERT_EQ(library.api().OESV4_OpenSession(&session), 0);
  int length = 0;
  const int code = library.api().OESV4_GetSealList(session, nullptr, &length);
  EXPECT_EQ(code, kStoreUnwritable);
  const Outputs message = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return library.api().OESV4_GetErrMessage(session, code, b[0], &l[0]);
  });
  // The provider names its folders with slashes.
  EXPECT_EQ(message.values, std::vector<std::string>{"The seal store cannot be written: " +
                                                     Slashed(library.folder()) + "/blocked/store"});
}

TEST(SoftSealEmptyStoreTest, WithoutDemoPinTheSealOperationsAskForIt) {
  for (const std::optional<std::string>& pin : {std::optional<std::string>(), {""}}) {
    SCOPED_TRACE(pin ? "empty DemoPIN" : "no DemoPIN");
    SoftSealLibrary library(SoftSealLibrary::PluginIni("store", pin));
    ASSERT_TRUE(library.loaded());
    const SoftSealExports& p = library.api();
    int s = 0;
    ASSERT_EQ(p.OESV4_OpenSession(&s), 0);
    const std::string id = "SEAL-0000000000000000";
    const std::string user_pin = "1234";
    int length = 0, width = 0, height = 0;
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"GetSealList", [&] { return p.OESV4_GetSealList(s, nullptr, &length); }},
        {"GetCertList", [&] { return p.OESV4_GetCertList(s, nullptr, &length); }},
        {"Login", [&] { return p.OESV4_Login(s, U(user_pin), N(user_pin)); }},
        {"GetCertById", [&] { return p.OESV4_GetCertById(s, U(id), N(id), nullptr, &length); }},
        {"GetSealImageById",
         [&] {
           return p.OESV4_GetSealImageById(s, U(id), N(id), nullptr, &length, nullptr, &length,
                                           &width, &height);
         }},
    };
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name);
      EXPECT_EQ(call(), kStoreEmpty);
    }
    const Outputs message = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
      return p.OESV4_GetErrMessage(s, kStoreEmpty, b[0], &l[0]);
    });
    ASSERT_EQ(message.code, 0);
    EXPECT_NE(message.values[0].find("set DemoPIN in plugin.ini"), std::string::npos);
    // The folder is there, without a seal.
    const std::string seals = library.folder() + "/store/seals";
    EXPECT_TRUE(fs::is_directory(seals));
    EXPECT_EQ(std::distance(fs::directory_iterator(seals), fs::directory_iterator()), 0);
  }
}

#ifndef _WIN32
// Checked with the openssl and python3 programs of the build machine (not
// startable from Windows) and with POSIX access rights.
// Seals put into the store by hand, with the openssl command line.
TEST_F(SoftSealStoreTest, SealsAddedByHandAreListedAndSignWithTheirOwnPin) {
  const int s = OpenSession();
  const std::string demo = DemoSealId(s);
  const std::string work = library_.folder();
  // Hand-made seals: a key of its own, encrypted under a PIN, or stored plain.
  struct HandSeal {
    std::string id;
    std::string pin;  // "" for a plain, unencrypted key
  };
  const std::vector<HandSeal> hand_seals = {
      {"HAND-SAME-PIN", kPin}, {"HAND-OTHER-PIN", "9876"}, {"HAND-PLAIN-KEY", ""}};
  for (const HandSeal& seal : hand_seals) {
    const std::string folder = SealFolder(seal.id);
    fs::create_directories(folder);
    const std::string key_out = folder + "/private_key.pem";
    const std::string encrypt = seal.pin.empty()
                                    ? "cp " + work + "/plain.pem " + key_out
                                    : "openssl pkcs8 -topk8 -in " + work +
                                          "/plain.pem -v2 aes-256-cbc -passout pass:" + seal.pin +
                                          " -out " + key_out;
    const std::vector<std::string> commands = {
        "openssl genpkey -algorithm SM2 -out " + work + "/plain.pem",
        encrypt,
        "openssl req -new -x509 -key " + work +
            "/plain.pem -sm3 -sigopt distid:1234567812345678 -days 30 -subj " +
            "'/CN=Hand Seal/O=Maker/OU=Round seal' -out " + folder + "/certificate.pem",
    };
    for (const std::string& command : commands) {
      const CommandResult result = RunCommand(command);
      ASSERT_EQ(result.exit_code, 0) << command << "\n" << result.output;
    }
  }
  // Neither a folder without a certificate nor a hidden folder is a seal.
  fs::create_directories(SealFolder("NO-CERTIFICATE"));
  fs::copy(SealFolder("HAND-SAME-PIN"), SealFolder(".hidden-seal"));

  EXPECT_EQ(SealIds(s),
            (std::vector<std::string>{"HAND-OTHER-PIN", "HAND-PLAIN-KEY", "HAND-SAME-PIN", demo}));
  const std::string digest = TestDigest();
  auto signs = [&](const std::string& seal_id) { return Sign(s, seal_id, digest).code; };

  ASSERT_EQ(Login(s, kPin), 0);
  EXPECT_EQ(signs(demo), 0);
  EXPECT_EQ(signs("HAND-SAME-PIN"), 0);
  EXPECT_EQ(signs("HAND-OTHER-PIN"), kNotLoggedIn);
  EXPECT_EQ(signs("HAND-PLAIN-KEY"), kNotLoggedIn);
  EXPECT_EQ(signs("NO-CERTIFICATE"), kUnknownSeal);

  // Logging in with the other PIN unlocks its seal alone.
  ASSERT_EQ(Login(s, "9876"), 0);
  EXPECT_EQ(signs(demo), kNotLoggedIn);
  const Outputs value = Sign(s, "HAND-OTHER-PIN", digest);
  ASSERT_EQ(value.code, 0);
  EXPECT_EQ(Verify(s, digest, value.values[0]), 0);
  const Outputs info = SignInfo(s, value.values[0]);
  ASSERT_EQ(info.code, 0);
  EXPECT_EQ(std::vector<std::string>(info.values.begin() + 1, info.values.begin() + 6),
            (std::vector<std::string>{"HAND-OTHER-PIN", "1", "Maker", "Round seal", "Hand Seal"}));

  // A seal without a picture shows the drawn one.
  const Image image = ImageById(s, "HAND-OTHER-PIN");
  EXPECT_EQ(image.code, 0);
  EXPECT_EQ(image.png, ReadFileBytes(SealFolder(demo) + "/image.png"));
}

TEST_F(SoftSealStoreTest, SealPicturesComeFromTheStoreWithTheirOwnSize) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string image_file = SealFolder(seal) + "/image.png";
  const std::string drawn = ReadFileBytes(image_file);
  const std::string value = Sign(s, seal, TestDigest()).values.at(0);

  const Image by_id = ImageById(s, seal);
  ASSERT_EQ(by_id.code, 0);
  EXPECT_EQ(by_id.png, drawn);
  EXPECT_EQ(by_id.type, "png");
  EXPECT_EQ(by_id.width, 240);
  EXPECT_EQ(by_id.height, 240);
  for (const std::string& seal_data : {seal, value}) {
    const Image image = SealImage(s, seal_data);
    EXPECT_EQ(image.code, 0);
    EXPECT_EQ(image.png, drawn);
    EXPECT_EQ(image.width, 240);
  }
  EXPECT_EQ(SealImage(s, "SEAL-UNKNOWN").code, kUnknownSeal);
  EXPECT_EQ(SignImage(api(), s, value).png, drawn);
  EXPECT_EQ(SignImage(api(), s, "no value").code, kNotASignatureValue);

  // A picture of the user's own: a 3 x 2 PNG made by Python's zlib.
  const std::string script = library_.folder() + "/make_png.py";
  WriteFileBytes(script, R"(import struct, sys, zlib
def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
rows = b''.join(b'\x00' + b'\xff\x00\x00' * 3 for _ in range(2))
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n'
    + chunk(b'IHDR', struct.pack('>IIBBBBB', 3, 2, 8, 2, 0, 0, 0))
    + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
)");
  const CommandResult made = RunCommand("python3 " + script + " " + image_file);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string own = ReadFileBytes(image_file);
  for (const Image& image : {ImageById(s, seal), SealImage(s, value), SignImage(api(), s, value)}) {
    EXPECT_EQ(image.code, 0);
    EXPECT_EQ(image.png, own);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
  }

  // Something else in its place is refused; a missing picture is drawn.
  WriteFileBytes(image_file, "GIF89a not a png");
  EXPECT_EQ(ImageById(s, seal).code, kBadSealImage);
  fs::remove(image_file);
  EXPECT_EQ(ImageById(s, seal).png, drawn);

  // A signature whose seal this store does not have shows the drawn seal.
  SoftSealLibrary elsewhere(SoftSealLibrary::PluginIni("store", "5555"));
  ASSERT_TRUE(elsewhere.loaded());
  int other = 0;
  ASSERT_EQ(elsewhere.api().OESV4_OpenSession(&other), 0);
  const Image foreign = SignImage(elsewhere.api(), other, value);
  EXPECT_EQ(foreign.code, 0);
  EXPECT_EQ(foreign.png, drawn);
  EXPECT_EQ(foreign.type, "png");
}

// The library keeps the store's listing, each seal's certificate and the
// plugin.ini setting while their files stay as they were. Here they are
// made an hour old first, so what was read is kept, and every change made
// afterwards must show at the next call.
TEST_F(SoftSealStoreTest, KeptListingCertificatesAndSettingFollowTheFiles) {
  const int s = OpenSession();
  const std::string demo = DemoSealId(s);
  const std::string seals = StoreFolder() + "/seals";
  const std::string ini = library_.folder() + "/plugin.ini";
  auto certificate = [&](const std::string& seal_id) {
    return QueryOutputs(1, [&](unsigned char* const* b, int* l) {
      return api().OESV4_GetCertById(s, U(seal_id), N(seal_id), b[0], &l[0]);
    });
  };
  const std::string demo_certificate = SealFolder(demo) + "/certificate.pem";
  ASSERT_EQ(SealIds(s), std::vector<std::string>{demo});
  ASSERT_EQ(certificate(demo).code, 0);

  // A seal copied in, then removed.
  fs::copy(SealFolder(demo), SealFolder("COPY-SEAL"));
  EXPECT_EQ(SealIds(s), (std::vector<std::string>{"COPY-SEAL", demo}));
  EXPECT_EQ(SealIds(s), (std::vector<std::string>{"COPY-SEAL", demo}));
  fs::remove_all(SealFolder("COPY-SEAL"));
  EXPECT_EQ(SealIds(s), std::vector<std::string>{demo});

  // A seal folder whose certificate comes after the folder was listed.
  fs::create_directories(SealFolder("LATE-SEAL"));
  EXPECT_EQ(SealIds(s), std::vector<std::string>{demo});
  fs::copy_file(demo_certificate, SealFolder("LATE-SEAL") + "/certificate.pem");
  EXPECT_EQ(SealIds(s), (std::vector<std::string>{"LATE-SEAL", demo}));

  // A certificate replaced by another.
  const std::string work = library_.folder();
  const CommandResult made = RunCommand(
      "openssl genpkey -algorithm SM2 -out " + work + "/other.pem && openssl req -new -x509 -key " +
      work + "/other.pem -sm3 -sigopt distid:1234567812345678 -days 30 -subj '/CN=Other' -out " +
      demo_certificate + " && openssl x509 -in " + demo_certificate + " -outform DER -out " + work +
      "/other.der");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  EXPECT_EQ(certificate(demo).values.at(0), ReadFileBytes(work + "/other.der"));

  // plugin.ini naming another store of a name as long, written back with
  // the time it had an hour ago: a file that looks untouched still shows
  // its change.
  const fs::file_time_type hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(ini, hour_ago);
  ASSERT_EQ(SealIds(s).size(), 2u);
  WriteFileBytes(ini, SoftSealLibrary::PluginIni("other", kPin));
  fs::last_write_time(ini, hour_ago);
  const std::vector<std::string> other = SealIds(s);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(other[0], demo);
  EXPECT_TRUE(fs::is_directory(work + "/other/seals/" + other[0]));
}

// The drawn picture: 240 x 240 RGBA, red rings and star on transparency.
TEST_F(SoftSealStoreTest, DrawnSealHasRingsAndAStarOnATransparentGround) {
  const int s = OpenSession();
  const std::string png_file = SealFolder(DemoSealId(s)) + "/image.png";
  // Python's zlib undoes the PNG filters of 8-bit RGBA rows and prints the
  // pixels asked for as "r,g,b,a".
  const std::string script = library_.folder() + "/pixels.py";
  WriteFileBytes(script, R"(import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pos, idat = 8, b''
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT':
        idat += body
    pos += 12 + length
assert (depth, colour) == (8, 6)
raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 4] if i >= 4 else 0
        b, c = prev[i], prev[i - 4] if i >= 4 else 0
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        paeth = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        line[i] = (line[i] + [0, a, b, (a + b) // 2, paeth][kind]) & 0xFF
    rows.append(line)
    prev = line
print(width, height)
for x, y in zip(map(int, sys.argv[2::2]), map(int, sys.argv[3::2])):
    print(','.join(map(str, rows[y][x * 4:x * 4 + 4])))
)");
  struct Pixel {
    const char* where;
    int x, y;
    const char* rgba;
  };
  const std::vector<Pixel> pixels = {
      {"corner", 0, 0, "0,0,0,0"},
      {"centre of the star", 120, 120, "224,16,16,255"},
      {"outer ring, top", 120, 10, "224,16,16,255"},
      {"outer ring, left", 10, 120, "224,16,16,255"},
      {"inner ring, right", 217, 120, "224,16,16,255"},
      {"between ring and star", 120, 200, "0,0,0,0"},
      {"top point of the star", 120, 75, "224,16,16,255"},
      {"between two star points", 150, 100, "0,0,0,0"},
  };
  std::string command = "python3 " + script + " " + png_file;
  for (const Pixel& pixel : pixels) {
    command += " " + std::to_string(pixel.x) + " " + std::to_string(pixel.y);
  }
  const CommandResult result = RunCommand(command);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::istringstream lines(result.output);
  std::string size;
  std::getline(lines, size);
  EXPECT_EQ(size, "240 240");
  for (const Pixel& pixel : pixels) {
    std::string rgba;
    std::getline(lines, rgba);
    EXPECT_EQ(rgba, pixel.rgba) << pixel.where;
  }
}

#endif  // _WIN32

}  // namespace
