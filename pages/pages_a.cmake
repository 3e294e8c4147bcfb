# The ISO14443A, ISO14443B, ISO15693 and Crypto_M pages and their shared parts.
set(ORV_PAGES_A_SOURCES
  TypeAPage.cpp TypeAPage.h
  TypeBPage.cpp TypeBPage.h
  Iso15693Page.cpp Iso15693Page.h
  MifareClassicPage.cpp MifareClassicPage.h
  CommandBuilder.cpp CommandBuilder.h
  HexHint.cpp HexHint.h
  PageWiring.h
  Reply.cpp Reply.h
  RfButtons.cpp RfButtons.h
)
