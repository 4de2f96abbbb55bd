// The example conversations sent ahead of every text-generation request. They show the model the
// shape of a good answer: one translated line per source line, leading full-width blanks and
// corner brackets kept, interjections and symbols passed through, placeholders left alone.

#include "api/llm_local.h"
#include "api/llm_local_prompts.h"

#include <utility>

namespace tolvi::api {

namespace {

using Pair = std::pair<const char*, const char*>;

// Turns each pair into a user turn and an assistant turn, in the order listed. The instruction
// stands in front of each source, while the answer is the bare translation, with no preface the
// model could copy.
std::vector<ChatGPTMessages> Conversation(std::initializer_list<Pair> pairs)
{
    std::vector<ChatGPTMessages> out;
    // Two messages per pair: the ten Japanese pairs make 20, the thirteen English ones 26.
    out.reserve(pairs.size() * 2);
    for (const auto& [source, translation] : pairs) {
        out.push_back({"user", std::string(TgwInstruction) + source});
        out.push_back({"assistant", translation});
    }
    return out;
}

} // namespace

const std::vector<ChatGPTMessages>& TgwJapaneseExamples()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A translation needs as many \n as its source, or the example would teach the model to
    // merge lines; the entry about the village has two on both sides.
    static const std::vector<ChatGPTMessages> examples = Conversation({
        {"Hello, nice to meet you!", "你好，很高兴认识你！"},
        {"敵単体に火属性の中ダメージを与え、一定確率で火傷状態にする。",
         "对敌方单体造成火属性中等伤害，并有一定概率使其陷入烧伤状态。"},
        {"回復薬", "回复药"},
        {"鋼の剣", "钢之剑"},
        {"「おはよう。今日もいい天気だね。\n　ちょっと散歩にでも行こうか？」",
         "「早上好。今天天气也很好呢。\n　要不要去散散步？」"},
        {"「待ってよ！\n　私を置いていかないで！」", "「等等我！\n　别把我丢下！」"},
        {"森の奥から、かすかな歌声が聞こえてきた。\n少女は足を止めて、そっと耳を澄ませた。",
         "森林深处隐约传来了歌声。\n少女停下脚步，静静地侧耳倾听。"},
        {"「この村を守るためなら、\n　どんな困難にも立ち向かってみせる。\n　それが騎士としての務めだから。」",
         "「为了守护这个村子，\n　无论什么困难我都会去面对。\n　因为这是身为骑士的职责。」"},
        {"？？？", "？？？"},
        {"{1}、{2}、{3}", "{1}、{2}、{3}"},
    });
    return examples;
}

const std::vector<ChatGPTMessages>& TgwEnglishExamples()
{
    // Entries whose two sides are equal, such as "{1}、{2}、{3}", show what has to come back
    // unchanged; a translation there would teach the opposite.
    static const std::vector<ChatGPTMessages> examples = Conversation({
        {"Hello, nice to meet you!", "你好，很高兴认识你！"},
        {"「Where do you think you're going?」", "「你以为你要去哪儿？」"},
        {"Gonna grab some grub, wanna come along?", "我要去弄点吃的，要一起来吗？"},
        {"The rain hadn't stopped for three days, and the river was rising fast.",
         "雨已经连着下了三天，河水涨得飞快。"},
        {"No way, you're kidding me, right?", "不会吧，你是在跟我开玩笑吧？"},
        {"She slammed the door and stormed off without a word.", "她摔上门，一言不发地冲了出去。"},
        {"Chill out, dude. It's not a big deal.", "冷静点，老兄。这没什么大不了的。"},
        {"Huh? Eh?! Ahhh!", "Huh? Eh?! Ahhh!"},
        {"？？？", "？？？"},
        {"I'll always be by your side♡", "我会一直陪在你身边♡"},
        {"Health Potion", "生命药水"},
        {"Poison Resistance Up", "毒抗性提升"},
        {"{1}、{2}、{3}", "{1}、{2}、{3}"},
    });
    return examples;
}

} // namespace tolvi::api
