// OpenSSL's lifetime inside the Windows DLL, which links its own copy of
// OpenSSL. OpenSSL would otherwise clean up through an atexit handler, which
// the C runtime keeps for the whole process and calls after the DLL may have
// been unloaded; to keep that safe it pins the DLL in memory, so the server
// could never unload the provider or replace its file. Here OpenSSL is told
// to leave atexit alone and is cleaned up when the DLL is unloaded (its
// static objects are destroyed), before its code goes away. Pinning ends
// only when OpenSSL is built with no-pinshared (scripts/build-windows-deps).
#include <openssl/crypto.h>

namespace soft_seal {
namespace {

struct OpenSslLifetime {
  OpenSslLifetime() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }
  ~OpenSslLifetime() { OPENSSL_cleanup(); }
};

// Constructed when the DLL is loaded, before any export can be called.
const OpenSslLifetime lifetime;

}  // namespace
}  // namespace soft_seal
