/*
 * Decodes the first PEM block of a text through an OpenSSL memory BIO, keeping its DER, its label
 * and whether it carried headers in a Block.
 */
#include "cert/pem.hpp"

#include <climits>

#include <openssl/pem.h>

namespace sealcore::pem {

Result<std::unique_ptr<Block>> read_first(ByteView text) {
    // BIO_new_mem_buf takes the length as an int, so larger input is refused before the cast.
    if (text.size() > INT_MAX) return fail("PEM: input too large");
    ossl::Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) {
        ossl::clear_errors();
        return fail("PEM: out of memory");
    }
    char* name = nullptr;
    char* header = nullptr;
    auto block = std::make_unique<Block>();
    if (PEM_read_bio(bio.get(), &name, &header, &block->der.data, &block->der.size) != 1) {
        // The newest queued OpenSSL error supplies the reason, and the queue is cleared before
        // returning.
        const unsigned long err = ERR_peek_last_error();
        const char* reason = ERR_reason_error_string(err);
        ossl::clear_errors();
        std::string text_ = "PEM: ";
        text_ += reason ? reason : "unreadable block";
        return fail(std::move(text_));
    }
    block->label = name;
    block->has_headers = header && header[0] != '\0';
    OPENSSL_free(name);
    OPENSSL_free(header);
    return block;
}

}  // namespace sealcore::pem
