lirra_test(models_test
  SOURCES models_test.cpp hub_client_test.cpp
  DEPS lirra_models lirra_test_hub)
