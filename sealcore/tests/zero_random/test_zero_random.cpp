// The engine over a random source that gives only zeros. Such a source
// passes for the AES key and nonce, where a zero byte is as good as any, and
// shows only when the key is wrapped: the padding there takes no zero bytes,
// so the redraws must stop with the random-source failure, not go on forever.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"
#include "sealcore/actions.hpp"
#include "sealcore/aes256.hpp"
#include "sealcore/cert.hpp"
#include "sealcore/rsa.hpp"

using namespace sealcore;
using namespace sealcore::testing;

TEST(ZeroRandomSource, WrappingTheKeyFailsInsteadOfHanging) {
    constexpr std::string_view kSourceFailure = "Falha na fonte de números aleatórios do sistema";

    // The stub stands in for the system's source.
    auto cipher = aes256_generate();
    ASSERT_TRUE(cipher);
    ASSERT_TRUE(std::ranges::all_of(key_material(*cipher), [](std::uint8_t b) { return b == 0; }));

    const std::string recipient_cert = fixture("recipient.crt");
    auto recipient = load_certificate(view(recipient_cert));
    ASSERT_TRUE(recipient);
    auto wrapped = encrypt_key_material(recipient->public_key, key_material(*cipher));
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error(), kSourceFailure);

    const std::string sender_cert = fixture("sender.crt"), sender_key = fixture("sender.key");
    InputCursor cursor(bytes("conteúdo"));
    auto file = encrypt(view(sender_cert), view(sender_key), view(recipient_cert), EncryptParams{}, cursor);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "Falha na criptografia da chave simétrica\n" + std::string(kSourceFailure));
}
