# Model identities, the model-hub client and its cache.
lirra_library(lirra_models
  SOURCES models.cpp hub_client.cpp
  DEPS lirra_net lirra_store)
