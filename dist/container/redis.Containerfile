# Redis for compose.yaml, from Debian's redis-server on the same base as the Vormel image, so the
# several-hosts setup builds where no image registry is reachable. Settings: compose.yaml.
ARG BASE=docker.io/library/debian:12-slim
FROM ${BASE}
RUN apt-get update -q && \
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends redis-server && \
    rm -rf /var/lib/apt/lists/* /var/cache/apt/*.bin
USER redis
WORKDIR /var/lib/redis
VOLUME /var/lib/redis
EXPOSE 6379
ENTRYPOINT ["redis-server"]
