/* Anchor of libpalvor-driver.so: the exported functions live in palvor_engine
   (engine/driver_api.cpp); the version script decides which names leave the library. */
