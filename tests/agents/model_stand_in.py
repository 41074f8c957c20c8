"""A local stand-in of the model's Chat Completions API, and an agent run
against it on 127.0.0.1."""
import asyncio
import json

from agents import RunConfig, Runner, set_tracing_disabled
from agents.models.openai_provider import OpenAIProvider
from openai import AsyncOpenAI
from starlette.applications import Starlette
from starlette.requests import Request
from starlette.responses import JSONResponse
from starlette.routing import Route


class ModelStandIn:
    """Answers chat completion requests with scripted assistant messages and
    keeps the requests it received."""

    def __init__(self, replies):
        self.replies = list(replies)
        self.requests = []
        self.app = Starlette(routes=[Route("/v1/chat/completions", self.complete, methods=["POST"])])

    async def complete(self, request: Request):
        body = await request.json()
        self.requests.append(body)
        message = self.replies.pop(0)
        finish = "tool_calls" if message.get("tool_calls") else "stop"
        return JSONResponse({
            "id": f"chatcmpl-{len(self.requests)}",
            "object": "chat.completion",
            "created": 0,
            "model": body["model"],
            "choices": [{"index": 0, "message": {"role": "assistant", **message}, "finish_reason": finish}],
            "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2},
        })


def tool_call(name, arguments):
    return {"content": None, "tool_calls": [
        {"id": "call-1", "type": "function", "function": {"name": name, "arguments": json.dumps(arguments)}}]}


def final(record):
    # The SDK wraps a record output type under "response".
    return {"content": json.dumps({"response": record})}


def run_agent(base_url, agent, text):
    set_tracing_disabled(True)

    async def run():
        # Closed on the loop that opened its connections.
        async with AsyncOpenAI(base_url=base_url + "/v1", api_key="test", max_retries=0) as client:
            config = RunConfig(model_provider=OpenAIProvider(openai_client=client, use_responses=False),
                               tracing_disabled=True)
            return await Runner.run(agent, text, run_config=config)

    return asyncio.run(run())
