#include "ossl/pem.hpp"

#include <climits>

#include <openssl/pem.h>

namespace sealcore::pem {

namespace {

void free_text(char* p) noexcept { OPENSSL_free(p); }
using Text = std::unique_ptr<char, Free<free_text>>;

}  // namespace

Result<std::unique_ptr<Block>> read_first(ByteView text) {
    if (text.size() > INT_MAX) return fail("PEM: input too large");
    // The failure text below is read from the queue before this empties it.
    const ossl::ClearErrorOnReturn clear_errors;
    ossl::Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return fail("PEM: out of memory");
    char* name_out = nullptr;
    char* header_out = nullptr;
    auto block = std::make_unique<Block>();
    const int read = PEM_read_bio(bio.get(), &name_out, &header_out, &block->der.data, &block->der.size);
    // Owned at once: copying the label below may throw.
    const Text name(name_out), header(header_out);
    if (read != 1) {
        const unsigned long err = ERR_peek_last_error();
        const char* reason = ERR_reason_error_string(err);
        std::string text_ = "PEM: ";
        text_ += reason ? reason : "unreadable block";
        return fail(std::move(text_));
    }
    block->label = name.get();
    block->has_headers = header && *header != '\0';
    return block;
}

}  // namespace sealcore::pem
