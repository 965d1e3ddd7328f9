/*
 * nmu_text.h: text outputs of the model packages.
 *
 * A function that composes a text for its caller takes the caller's buffer
 * together with its size in an NmuT_Text_Buf, and never writes past it: a
 * text that does not fit is cut and always terminated (functions document
 * what they answer then).
 */
#ifndef NMU_TEXT_H
#define NMU_TEXT_H

#include <stddef.h>
#include <string.h>

typedef struct NmuT_Text_Buf {
    char *text;  /* the caller's buffer */
    size_t size; /* its size in bytes, terminating zero included */
} NmuT_Text_Buf;

/* A buffer record for an array: NMU_TEXT_BUF(name_buf). */
#define NMU_TEXT_BUF(array) (NmuT_Text_Buf{(array), sizeof(array)})

/* Copies text into buf, cut to fit; answers 1 when it fitted whole, 0 when
 * it was cut or buf has no room. */
static inline int nmu_text_copy(NmuT_Text_Buf buf, const char *text) {
    if (buf.text == NULL || buf.size == 0) return 0;
    size_t n = text ? strlen(text) : 0;
    size_t k = n < buf.size ? n : buf.size - 1;
    if (k) memcpy(buf.text, text, k);
    buf.text[k] = '\0';
    return n < buf.size;
}

#endif /* NMU_TEXT_H */
