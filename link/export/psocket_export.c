/* Anchor of libpalvor-psocket.so: the exported functions live in palvor_link
   (link/psocket_api.cpp); the version script decides which names leave the library. */
