# The ISO14443A, ISO14443B, ISO15693 and Crypto_M pages and their shared parts.
set(ORV_PAGES_A_SOURCES
  CPPOne.cpp CPPOne.h
  CPPTwo.cpp CPPTwo.h
  CPPThree.cpp CPPThree.h
  CPPFour.cpp CPPFour.h
  CommandBuilder.cpp CommandBuilder.h
  HexHint.cpp HexHint.h
  PageWiring.h
  Reply.cpp Reply.h
  RfButtons.cpp RfButtons.h
)
